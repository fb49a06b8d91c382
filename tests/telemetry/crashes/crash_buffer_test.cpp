// The crash-time log buffer: slots, the crash callback's files, and the
// replay at the next start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "telemetry/channel/channel_unit_default.h"
#include "telemetry/crashes/crashes_fixture.h"

namespace tlm::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;

class CrashBufferTest : public CrashesFixture {
 protected:
  static TLMLogPtr eventLog(const std::string& sid) {
    auto log = std::make_shared<TLMLogWithProperties>();
    log->type = "event";
    log->sid = sid;
    log->properties = std::map<std::string, std::string>{{"name", sid}};
    return log;
  }
  std::vector<std::string> bufferedIds() const {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < kTLMCrashesBufferSlotCount; ++i) {
      const TLMCrashesBufferEntry* const entry = TLMCrashesBuffer::slot(i);
      ids.push_back(entry != nullptr ? entry->internalId : "");
    }
    return ids;
  }
  // Stores a log replayed from a copy an earlier crash left, under `id`;
  // answers the copy's path.
  std::string storeReplayedLog(const std::string& id) {
    const std::string earlier = bufferDir().string() + ".taken/1/4.tlmcrasheslogbuffer";
    const std::string bytes = "replayed log";
    writeFile(earlier, bytes);
    TLMCrashesBuffer::store(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", id, 1.0,
        earlier);
    return earlier;
  }
};

// The start's take-aside, alone: the service made and enabled, not started,
// so nothing is replayed.
TEST_F(CrashBufferTest, SetUpMovesWhatACrashWroteAsideAndMakesSixtyEmptyFiles) {
  const auto enable = [this] {
    makeService()->applyEnabledState(true);
    bufferQueue->runUntilIdle();
  };
  // Each crash's files wait in a folder of their own, so a new crash cannot
  // write over them.
  writeFile(bufferDir().string() + ".taken/1/3.tlmcrasheslogbuffer", "from an earlier crash");
  writeFile(bufferDir() / "7.tlmcrasheslogbuffer", "from the last crash");
  enable();
  const auto names = namesIn(bufferDir());
  EXPECT_EQ(names.size(), 60u);
  EXPECT_EQ(readFile(bufferDir() / "7.tlmcrasheslogbuffer"), "");
  EXPECT_EQ(readFile(bufferDir().string() + ".taken/1/3.tlmcrasheslogbuffer"),
            "from an earlier crash");
  EXPECT_EQ(readFile(bufferDir().string() + ".taken/2/7.tlmcrasheslogbuffer"),
            "from the last crash");
  // Without a crash, nothing moves.
  enable();
  EXPECT_THAT(namesIn(bufferDir().string() + ".taken"), ElementsAre("1", "2"));
  EXPECT_EQ(TLMCrashesBuffer::filePath(59), (bufferDir() / "59.tlmcrasheslogbuffer").string());
  EXPECT_EQ(TLMCrashesBuffer::tokenFilePath(59), (bufferDir() / "59.targettoken").string());
}

// What sits where the moved-aside folders go and is not one is moved aside,
// rather than stopping every replay or hiding the logs of a crash.
TEST_F(CrashBufferTest, ALeftoverInPlaceOfTheTakenFoldersIsMovedAside) {
  const std::string taken = bufferDir().string() + ".taken";
  writeFile(taken, "a file where the folders go");
  auto service = start();
  auto& channel = *unit("Crashes");
  service->callbacks().didPrepareLog(channel, eventLog("buffered"), "a", 1);
  reporter->simulateCrash();
  TLMCrashesBuffer::resetForTesting();

  restart();

  ASSERT_EQ(unit("CrashesBuffer")->enqueued().size(), 1u);
  EXPECT_EQ(unit("CrashesBuffer")->enqueued()[0].log->sid, "buffered");
  EXPECT_EQ(readFile(taken + ".unreadable"), "a file where the folders go");
}

// Every folder the move makes is one the replay finds, up to the largest
// number; a name that is not a number is moved aside and left alone.
TEST_F(CrashBufferTest, EveryMovedFolderIsReplayedWhateverItsNumber) {
  const std::string taken = bufferDir().string() + ".taken";
  auto service = start();
  service->callbacks().didPrepareLog(*unit("Crashes"), eventLog("last crash"), "a", 1);
  reporter->simulateCrash();
  TLMCrashesBuffer::resetForTesting();
  const auto archived = readFile(bufferDir() / "0.tlmcrasheslogbuffer");
  writeFile(taken + "/18446744073709551614/0.tlmcrasheslogbuffer", archived);
  writeFile(taken + "/earlier/0.tlmcrasheslogbuffer", archived);

  restart();

  ASSERT_EQ(unit("CrashesBuffer")->enqueued().size(), 2u);
  EXPECT_THAT(namesIn(taken), ElementsAre("earlier.unreadable"));
}

TEST_F(CrashBufferTest, TokenPathsHaveTheExtensionReplacedInTheirFolderToo) {
  TLMCrashesBuffer::setPaths("/data/old.tlmcrasheslogbuffer");
  EXPECT_EQ(TLMCrashesBuffer::filePath(12), "/data/old.tlmcrasheslogbuffer/12.tlmcrasheslogbuffer");
  EXPECT_EQ(TLMCrashesBuffer::tokenFilePath(12), "/data/old.targettoken/12.targettoken");
  TLMCrashesBuffer::resetForTesting();
  EXPECT_EQ(TLMCrashesBuffer::filePath(0), "");
}

TEST_F(CrashBufferTest, TheSixtyFirstLogReplacesTheOldestLowestIndexFirst) {
  const auto service = start();
  auto& channel = *unit("Crashes");
  // Slots 0..59 filled at t, except slots 4 and 9, filled one second earlier.
  for (int i = 0; i < 60; ++i) {
    if (i == 4) clock.advance(std::chrono::seconds(-1));
    service->callbacks().didPrepareLog(channel, eventLog("s" + std::to_string(i)),
                                       "id" + std::to_string(i), 1);
    if (i == 4) clock.advance(std::chrono::seconds(1));
    if (i == 8) clock.advance(std::chrono::seconds(-1));
    if (i == 9) clock.advance(std::chrono::seconds(1));
  }
  service->callbacks().didPrepareLog(channel, eventLog("late"), "id60", 1);
  service->callbacks().didPrepareLog(channel, eventLog("later"), "id61", 1);

  const auto ids = bufferedIds();
  EXPECT_EQ(ids[4], "id60");
  EXPECT_EQ(ids[9], "id61");
  EXPECT_TRUE(logs.has(TLMLogLevel::Verbose,
                       "Reached end of buffer. Next step is overwriting the oldest one.",
                       kTLMCrashesLogTag));
  EXPECT_TRUE(
      logs.has(TLMLogLevel::Verbose, "Overwrote buffered log at index 4.", kTLMCrashesLogTag));
}

TEST_F(CrashBufferTest, CrashLogsAttachmentsAndLogsWhileDisabledAreNotBuffered) {
  const auto service = start();
  auto& channel = *unit("Crashes");
  service->callbacks().didPrepareLog(channel, std::make_shared<TLMAppleErrorLog>(), "crash", 2);
  service->callbacks().didPrepareLog(
      channel, TLMErrorAttachmentLog::attachmentWithText("t", "t.txt"), "att", 1);
  service->callbacks().didPrepareLog(channel, std::make_shared<TLMHandledErrorLog>(), "handled", 1);
  TLMCrashes::serviceClass().setEnabled(false);
  service->callbacks().didPrepareLog(channel, eventLog("off"), "off", 1);

  auto ids = bufferedIds();
  std::erase(ids, "");
  EXPECT_THAT(ids, ElementsAre("handled"));
}

TEST_F(CrashBufferTest, TheCrashCallbackWritesEverySlotAndTokensOnlyWhereThereAreSome) {
  const auto service = start();
  auto& channel = *unit("Crashes");
  auto withToken = eventLog("with token");
  withToken->addTransmissionTargetToken("target-token-1");
  service->callbacks().didPrepareLog(channel, withToken, "a", 1);
  service->callbacks().didPrepareLog(channel, eventLog("plain"), "b", 1);
  service->callbacks().didPrepareLog(channel, eventLog("stored"), "c", 1);
  service->callbacks().didCompleteEnqueueingLog(channel, eventLog("stored"), "c",
                                                TLMLogOutcome::stored);
  writeFile(bufferDir() / "1.targettoken", "stale token of an earlier crash");

  reporter->simulateCrash();

  EXPECT_TRUE(TLMCrashesBuffer::wasWrittenAtCrash());
  EXPECT_FALSE(readFile(bufferDir() / "0.tlmcrasheslogbuffer").empty());
  EXPECT_FALSE(readFile(bufferDir() / "1.tlmcrasheslogbuffer").empty());
  EXPECT_EQ(readFile(bufferDir() / "2.tlmcrasheslogbuffer"), "");
  ASSERT_NE(TLMCrashesBuffer::slot(0), nullptr);
  EXPECT_EQ(readFile(bufferDir() / "0.targettoken"), TLMCrashesBuffer::slot(0)->encryptedToken);
  EXPECT_FALSE(std::filesystem::exists(bufferDir() / "1.targettoken"));

  // Stored after the crash callback ran: its file goes.
  service->callbacks().didCompleteEnqueueingLog(channel, eventLog("plain"), "b",
                                                TLMLogOutcome::stored);
  EXPECT_FALSE(std::filesystem::exists(bufferDir() / "1.tlmcrasheslogbuffer"));
  EXPECT_TRUE(logs.has(TLMLogLevel::Verbose, "Deleted crash buffer file: ", kTLMCrashesLogTag));
}

TEST_F(CrashBufferTest, ACrashWritesAReplayedLogsSlotAndRemovesTheFileItCameFrom) {
  start();
  const std::string earlier = storeReplayedLog("r");
  reporter->simulateCrash();
  // One copy stays, for the next start to replay.
  EXPECT_EQ(readFile(bufferDir() / "0.tlmcrasheslogbuffer"), "replayed log");
  EXPECT_FALSE(std::filesystem::exists(earlier));
}

// A replayed log through the channel before a crash: its earlier copy is gone
// by the time its slot is free, so a crash then leaves no second copy of it
// for the next start, whatever the replay had done with the file by then.
TEST_F(CrashBufferTest, AReplayedLogThroughTheChannelLeavesNoCopyForACrash) {
  start();
  const std::string earlier = storeReplayedLog("r");
  TLMCrashesBuffer::remove("r");
  EXPECT_FALSE(std::filesystem::exists(earlier));
  reporter->simulateCrash();
  EXPECT_EQ(readFile(bufferDir() / "0.tlmcrasheslogbuffer"), "");
}

// The file a replayed log came from goes with the log's slot only when the
// log is through for good; dropped for a reason that may pass, it stays for
// the next start.
TEST_F(CrashBufferTest, AReplayedLogsFileStaysUnlessItsLogIsThroughForGood) {
  const auto service = start();
  auto& channel = *unit("CrashesBuffer");
  const std::string kept = storeReplayedLog("r");
  service->callbacks().didCompleteEnqueueingLog(channel, eventLog("r"), "r",
                                                TLMLogOutcome::ingestionNotReady);
  EXPECT_TRUE(std::filesystem::exists(kept));
  std::filesystem::rename(kept, kept + ".kept");
  const std::string gone = storeReplayedLog("s");
  service->callbacks().didCompleteEnqueueingLog(channel, eventLog("s"), "s",
                                                TLMLogOutcome::filtered);
  EXPECT_FALSE(std::filesystem::exists(gone));
  auto ids = bufferedIds();
  std::erase(ids, "");
  EXPECT_THAT(ids, IsEmpty());
}

TEST_F(CrashBufferTest, TheNextStartReplaysTheBufferedLogs) {
  auto service = start();
  auto& channel = *unit("Crashes");
  auto withToken = eventLog("first");
  withToken->addTransmissionTargetToken("target-token-1");
  service->callbacks().didPrepareLog(channel, withToken, "a", 1);
  service->callbacks().didPrepareLog(channel, eventLog("second"), "b", 1);
  reporter->simulateCrash();
  writeFile(bufferDir() / "5.tlmcrasheslogbuffer", "not an archive");
  TLMCrashesBuffer::resetForTesting();

  service = restart();

  const auto replayed = unit("CrashesBuffer")->enqueued();
  ASSERT_EQ(replayed.size(), 2u);
  EXPECT_EQ(replayed[0].log->sid, "first");
  EXPECT_EQ(replayed[0].log->transmissionTargetTokens(), std::set<std::string>{"target-token-1"});
  EXPECT_EQ(replayed[0].flags, 1u);
  EXPECT_EQ(replayed[1].log->sid, "second");
  EXPECT_TRUE(replayed[1].log->transmissionTargetTokens().empty());
  // Replayed, the files the crash wrote are gone; an undecodable one is
  // reported and left as it is.
  const std::filesystem::path taken = bufferDir().string() + ".taken/1";
  EXPECT_THAT(namesIn(taken), ElementsAre("5.tlmcrasheslogbuffer"));
  EXPECT_EQ(readFile(taken / "5.tlmcrasheslogbuffer"), "not an archive");
  EXPECT_EQ(readFile(bufferDir() / "0.tlmcrasheslogbuffer"), "");
  EXPECT_TRUE(logs.has(TLMLogLevel::Error,
                       "Deserialization failed for log: The log deserialized to NULL."));

  // A second replay (the application starting the SDK after a library)
  // finds no files and sends nothing more.
  service->updateConfigurationWithAppSecret("secret", std::nullopt);
  const auto units = sdk.group()->unitGroupIds();
  EXPECT_EQ(std::count(units.begin(), units.end(), "CrashesBuffer"), 2);
  EXPECT_THAT(service->bufferSlots().channelUnit()
                  ? std::dynamic_pointer_cast<FakeChannelUnit>(service->bufferSlots().channelUnit())
                        ->enqueued()
                  : std::vector<FakeChannelUnit::Enqueued>{},
              IsEmpty());
}

// What the channel keeps on disk while the store refuses is in the buffer's
// own form: replayed on its own unit when the store takes logs again, or at
// the next start.
TEST_F(CrashBufferTest, LogsKeptOnDiskAreReplayedWhenTheStoreTakesLogsAgainOrAtTheNextStart) {
  auto service = start();
  auto& channel = *unit("Crashes");
  auto first = eventLog("first");
  first->addTransmissionTargetToken("target-token-1");
  service->callbacks().didPrepareLog(channel, first, "a", 1);
  EXPECT_EQ(service->bufferSpill().keep(first, "a", 2, "Crashes"), std::nullopt);
  // On disk, the crash-time copy is freed.
  const std::filesystem::path taken = bufferDir().string() + ".taken/1";
  EXPECT_THAT(namesIn(taken),
              ElementsAre("0.targettoken", "0.tlmcrasheslogbuffer", "0.tlmkeptlog"));
  EXPECT_THAT(bufferedIds(), Each(""));
  service->bufferSpill().storeKept();
  auto replayed = unit("Crashes")->enqueued();
  ASSERT_EQ(replayed.size(), 1u);
  EXPECT_EQ(replayed[0].log->sid, "first");
  EXPECT_EQ(replayed[0].flags, 2u);
  EXPECT_EQ(replayed[0].log->transmissionTargetTokens(), std::set<std::string>{"target-token-1"});
  EXPECT_TRUE(replayed[0].log->storeOnceKey);

  EXPECT_EQ(service->bufferSpill().keep(eventLog("second"), "b", 1, "Crashes"), std::nullopt);
  // Past the bound a log is refused, with why.
  service->bufferSpill().setBytesLimit(1);
  EXPECT_THAT(service->bufferSpill().keep(eventLog("third"), "c", 1, "Crashes"),
              Optional(HasSubstr("the bound of 1 bytes")));

  service = restart();
  std::vector<std::string> sids;
  for (const auto& each : unit("Crashes")->enqueued())
    sids.push_back(each.log->sid.value_or(""));
  EXPECT_THAT(sids, ElementsAre("second"));
}

// A kept log comes back on its own unit with its own flags, once that unit is
// added; one whose unit is gone, on the buffer's unit, with its flags still.
TEST_F(CrashBufferTest, KeptLogsComeBackOnTheirOwnUnitWithTheirFlags) {
  auto service = start();
  ASSERT_EQ(service->bufferSpill().keep(eventLog("critical"), "a", 2, "Later"), std::nullopt);
  ASSERT_EQ(service->bufferSpill().keep(eventLog("orphan"), "b", 2, "Gone"), std::nullopt);
  service = restart();
  EXPECT_THAT(unit("CrashesBuffer")->enqueued(), IsEmpty());

  // As the group does when a service adds its unit.
  auto later = sdk.group()->addChannelUnitWithConfiguration(TLMChannelUnitConfiguration("Later"));
  for (const auto& delegate : sdk.group()->delegates())
    delegate->didAddChannelUnit(*sdk.group(), later);
  const auto onItsUnit = unit("Later")->enqueued();
  ASSERT_EQ(onItsUnit.size(), 1u);
  EXPECT_EQ(onItsUnit[0].log->sid, "critical");
  EXPECT_EQ(onItsUnit[0].flags, 2u);
  EXPECT_THAT(unit("CrashesBuffer")->enqueued(), IsEmpty());

  bufferQueue->advance(TLMCrashes::kOwnUnitWait);
  const auto onTheBuffersUnit = unit("CrashesBuffer")->enqueued();
  ASSERT_EQ(onTheBuffersUnit.size(), 1u);
  EXPECT_EQ(onTheBuffersUnit[0].log->sid, "orphan");
  EXPECT_EQ(onTheBuffersUnit[0].flags, 2u);
  EXPECT_FALSE(std::filesystem::exists(bufferDir().string() + ".taken"));
}

// A unit disabled with data deletion deletes what it kept on disk, and no
// other unit's; the bytes on disk are counted down with it.
TEST_F(CrashBufferTest, AUnitDisabledWithDeletionDeletesItsKeptLogs) {
  auto service = start();
  auto& spill = service->bufferSpill();
  ASSERT_EQ(spill.keep(eventLog("mine 1"), "a", 1, "Mine"), std::nullopt);
  ASSERT_EQ(spill.keep(eventLog("other"), "b", 1, "Other"), std::nullopt);
  ASSERT_EQ(spill.keep(eventLog("mine 2"), "c", 2, "Mine"), std::nullopt);
  const std::uint64_t before = service->bufferFolders().bytesOnDisk();

  auto unitQueue = std::make_shared<dispatch::ManualQueue>();
  auto mine = std::make_shared<TLMChannelUnitDefault>(
      nullptr, nullptr, TLMChannelUnitConfiguration("Mine"), unitQueue, TLMChannelEnvironment{});
  mine->storeRefusal()->setLogSpill(std::shared_ptr<TLMLogSpill>(service, &spill));
  mine->setEnabled(false, true);
  unitQueue->runUntilIdle();

  const std::filesystem::path taken = bufferDir().string() + ".taken/1";
  EXPECT_THAT(namesIn(taken), ElementsAre("1.tlmcrasheslogbuffer", "1.tlmkeptlog"));
  const std::uint64_t after = service->bufferFolders().bytesOnDisk();
  EXPECT_LT(after, before);
  std::uint64_t left = 0;
  for (const auto& name : namesIn(taken))
    left += std::filesystem::file_size(taken / name);
  EXPECT_EQ(after, left);

  service = restart();
  for (const char* group : {"Mine", "Other"}) {
    auto added = sdk.group()->addChannelUnitWithConfiguration(TLMChannelUnitConfiguration(group));
    for (const auto& delegate : sdk.group()->delegates())
      delegate->didAddChannelUnit(*sdk.group(), added);
  }
  EXPECT_THAT(unit("Mine")->enqueued(), IsEmpty());
  ASSERT_EQ(unit("Other")->enqueued().size(), 1u);
}

// The bound counts what lies on disk, whoever wrote it: what an earlier
// process left counts from the first keep on.
TEST_F(CrashBufferTest, TheDiskBoundCountsWhatEarlierProcessesKept) {
  writeFile(bufferDir().string() + ".taken/5/0.tlmcrasheslogbuffer", std::string(4000, 'x'));
  auto service = start();
  service->bufferSpill().setBytesLimit(4000);
  EXPECT_THAT(service->bufferSpill().keep(eventLog("new"), "a", 1, "Crashes"),
              Optional(HasSubstr("the bound of 4000 bytes")));
  service->bufferSpill().setBytesLimit(8000);
  EXPECT_EQ(service->bufferSpill().keep(eventLog("new"), "a", 1, "Crashes"), std::nullopt);
  EXPECT_GT(service->bufferFolders().bytesOnDisk(), 4000u);
}

// What a write cut short left is removed once no writer holds its folder,
// and the folder is forgotten; a folder a live writer holds keeps it.
TEST_F(CrashBufferTest, AStaleWritingFileIsRemovedAndItsFolderForgotten) {
  const std::filesystem::path taken = bufferDir().string() + ".taken";
  writeFile(taken / "3" / "0.tlmcrasheslogbuffer.writing", "cut");
  writeFile(taken / "3" / "0.tlmkeptlog", R"({"groupId":"Crashes","flags":1})");
  writeFile(taken / "4" / "0.tlmcrasheslogbuffer.writing", "being written");
  // Another process filling folder 4.
  const int writer = ::open((taken / "4").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

  auto service = start();
  EXPECT_THAT(namesIn(taken), ElementsAre("4"));
  EXPECT_THAT(namesIn(taken / "4"), ElementsAre("0.tlmcrasheslogbuffer.writing"));

  ::close(writer);
  service->bufferSpill().storeKept();
  EXPECT_FALSE(std::filesystem::exists(taken));
}

}  // namespace
}  // namespace tlm::testing
