// The numbered folders where files wait for a later start.

#include "telemetry/crashes/taken_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "telemetry/crashes/crashes_fixture.h"

namespace tlm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class TakenFoldersTest : public CrashesFixture {
 protected:
  fs::path root() const { return dataDir() / "waiting.taken"; }
  std::vector<std::uint64_t> numbers() {
    std::vector<std::uint64_t> numbers;
    for (const auto& folder : taken.oldestFirst())
      numbers.push_back(folder.number);
    return numbers;
  }

  TLMTakenFolders taken{"waiting.taken"};
};

TEST_F(TakenFoldersTest, FoldersAreTakenAsideUnderTheNextNumberAndListedOldestFirst) {
  EXPECT_THAT(numbers(), IsEmpty());
  writeFile(dataDir() / "waiting" / "0.log", "first");
  const auto first = taken.takeAside("waiting");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->number, 1u);
  EXPECT_EQ(first->component, "waiting.taken/1");
  EXPECT_EQ(readFile(root() / "1" / "0.log"), "first");
  EXPECT_FALSE(fs::exists(dataDir() / "waiting"));

  // Numbers compare as numbers, leading zeros and all.
  fs::create_directories(root() / "10");
  fs::create_directories(root() / "009");
  writeFile(dataDir() / "waiting" / "0.log", "second");
  const auto second = taken.takeAside("waiting");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->number, 11u);
  EXPECT_THAT(numbers(), ElementsAre(1u, 9u, 10u, 11u));
  EXPECT_EQ(readFile(root() / "11" / "0.log"), "second");
}

TEST_F(TakenFoldersTest, NoNumberPastTheLargestIsTakenAndTheFolderStays) {
  fs::create_directories(root() / "18446744073709551615");
  writeFile(dataDir() / "waiting" / "0.log", "kept in place");
  const auto refused = taken.takeAside("waiting");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EOVERFLOW);
  EXPECT_EQ(readFile(dataDir() / "waiting" / "0.log"), "kept in place");
  EXPECT_THAT(numbers(), ElementsAre(18446744073709551615u));
  // Once the largest is replayed and forgotten, numbering starts again.
  taken.forgetIfEmpty(taken.oldestFirst().front());
  const auto again = taken.takeAside("waiting");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->number, 1u);
}

// A name beyond 64 bits or not a number is no folder of ours: it is moved
// aside rather than listed or hidden.
TEST_F(TakenFoldersTest, WhatIsNotANumberedFolderIsMovedAside) {
  fs::create_directories(root() / "18446744073709551616");
  fs::create_directories(root() / "earlier");
  writeFile(root() / "7", "a file, not a folder");
  fs::create_directories(root() / "3");
  EXPECT_THAT(numbers(), ElementsAre(3u));
  EXPECT_THAT(namesIn(root()), ElementsAre("18446744073709551616.unreadable", "3", "7.unreadable",
                                           "earlier.unreadable"));

  // In the root's own place, a file is moved aside too.
  fs::remove_all(root());
  writeFile(root(), "a file where the folders go");
  EXPECT_THAT(numbers(), IsEmpty());
  EXPECT_EQ(readFile(root().string() + ".unreadable"), "a file where the folders go");
}

TEST_F(TakenFoldersTest, AFolderAndThenTheRootGoWithTheirLastFile) {
  writeFile(root() / "1" / "0.log", "a");
  writeFile(root() / "1" / "1.log", "b");
  writeFile(root() / "2" / "0.log", "c");
  taken.forget(root() / "1" / "0.log");
  EXPECT_THAT(namesIn(root() / "1"), ElementsAre("1.log"));
  taken.forget(root() / "1" / "1.log");
  EXPECT_THAT(namesIn(root()), ElementsAre("2"));
  // Not empty: kept.
  taken.forgetIfEmpty(taken.oldestFirst().front());
  EXPECT_THAT(namesIn(root()), ElementsAre("2"));
  taken.forget(root() / "2" / "0.log");
  EXPECT_FALSE(fs::exists(root()));
  // A file outside the numbered folders takes no folder with it.
  writeFile(dataDir() / "elsewhere" / "0.log", "d");
  taken.forget(dataDir() / "elsewhere" / "0.log");
  EXPECT_TRUE(fs::exists(dataDir() / "elsewhere"));

  writeFile(root() / "4" / "0.log", "e");
  taken.dropAll();
  EXPECT_FALSE(fs::exists(root()));
}

// Items set aside, in the root and in the numbered folders, are kept by
// count: the newest stay, whatever else is there.
TEST_F(TakenFoldersTest, OnlyTheNewestItemsSetAsideAreKept) {
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
  std::vector<fs::path> setAside;
  for (int i = 0; i < 20; ++i) {
    const fs::path item = i % 2 == 0 ? root() / ("old" + std::to_string(i) + ".unreadable")
                                     : root() / "5" / (std::to_string(i) + ".log.unreadable");
    writeFile(item, "unreadable");
    fs::last_write_time(item, base + std::chrono::hours(i));
    setAside.push_back(item);
  }
  writeFile(root() / "5" / "0.log", "waiting");
  writeFile(root() / "stranger", "set aside now");

  EXPECT_THAT(numbers(), ElementsAre(5u));

  // The stranger, the newest, and the 15 newest of the old ones stay.
  EXPECT_TRUE(fs::exists(root() / "stranger.unreadable"));
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(fs::exists(setAside[i]), i >= 5) << setAside[i];
  EXPECT_EQ(readFile(root() / "5" / "0.log"), "waiting");
}

}  // namespace
}  // namespace tlm::testing
