// A store that refuses logs for a while, during a burst far beyond the
// waiting bound: memory stays within the bound, producers wait at most the
// stall limit over the whole stall, what has no room is kept on disk (here a
// fake disk of the spill), and every log is stored exactly once once the
// store takes logs again, or at the next start.

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <span>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "channel_fixtures.h"
#include "dispatch/serial_queue.h"
#include "stepped_queue.h"
#include "telemetry/channel/channel_unit_default.h"
#include "telemetry/channel/log_spill.h"

namespace tlm::channeltest {
namespace {

using namespace std::chrono_literals;

// The real store, refusing every save for now while `refusing`.
struct RefusingStorage final : ForwardingStorage {
  using ForwardingStorage::ForwardingStorage;
  bool saveLog(const TLMLogPtr& log, const std::string& groupId, std::uint64_t flags) override {
    const LogToSave one{log, flags};
    return saveLogs(std::span(&one, 1), groupId).front() == TLMStoreResult::stored;
  }
  std::vector<TLMStoreResult> saveLogs(std::span<const LogToSave> logs,
                                       const std::string& groupId) override {
    if (refusing.load()) {
      ++refusals;
      return std::vector<TLMStoreResult>(logs.size(), TLMStoreResult::unavailable);
    }
    return inner->saveLogs(logs, groupId);
  }
  std::atomic<bool> refusing{false};
  std::size_t refusals = 0;
};

// The disk of the fake spill: survives a "restart".
struct Disk {
  std::mutex mutex;
  // By key; a replayed log carries its key as its store-once key.
  std::map<std::string, TLMLogPtr> kept;
  std::size_t bytes = 0;
};

// Keeps logs on the fake disk up to a bound; replays them on `replayUnit`
// with their keys, and forgets each once stored, as the crash service's
// buffer does with its files.
class FakeSpill final : public TLMLogSpill {
 public:
  explicit FakeSpill(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}

  std::optional<std::string> keep(const TLMLogPtr& log, const std::string& internalId,
                                  std::uint64_t, const std::string&) override {
    std::lock_guard lock(disk_->mutex);
    // A replayed log is on disk already.
    if (log->storeOnceKey && disk_->kept.contains(*log->storeOnceKey)) {
      inFlight_.erase(*log->storeOnceKey);
      return std::nullopt;
    }
    const std::size_t size = TLMStorage::storedTextOfLog(*log).value_or("").size();
    if (disk_->bytes + size > limit_) return "the bound of " + std::to_string(limit_) + " bytes";
    disk_->bytes += size;
    disk_->kept.emplace("kept:" + internalId, log);
    return std::nullopt;
  }
  void setBytesLimit(std::uint64_t bytes) override { limit_ = bytes; }
  void dropKept(const std::string&) override {}
  void storeKept() override {
    std::vector<std::pair<std::string, TLMLogPtr>> replay;
    {
      std::lock_guard lock(disk_->mutex);
      for (const auto& [key, log] : disk_->kept)
        if (inFlight_.insert(key).second) replay.emplace_back(key, log);
    }
    for (auto& [storedKey, log] : replay) {
      const std::string key = storedKey;
      log->storeOnceKey = key;
      replayUnit->enqueueItem(
          log, 1, {.done = [this, key](TLMLogOutcome outcome) {
            if (outcome != TLMLogOutcome::stored && outcome != TLMLogOutcome::alreadyStored) return;
            std::lock_guard lock(disk_->mutex);
            disk_->kept.erase(key);
            inFlight_.erase(key);
          }});
    }
  }

  std::shared_ptr<TLMChannelUnitDefault> replayUnit;

 private:
  std::shared_ptr<Disk> disk_;
  std::uint64_t limit_ = 0;
  std::set<std::string> inFlight_;
};

// A log of about 1 KiB from producer `producer`.
TLMLogPtr payloadLog(int producer, int index) {
  auto log = plainLog(std::to_string(producer) + ":" + std::to_string(index));
  log->properties = std::map<std::string, std::string>{{"payload", std::string(1024, 'p')}};
  return log;
}

class StoreRefusalTest : public ChannelTest {
 protected:
  // Units of one store share its refusal, as in a group.
  std::shared_ptr<TLMChannelUnitDefault> makeUnit(
      const std::string& groupId, std::shared_ptr<dispatch::Queue> on,
      std::shared_ptr<TLMStorage> store, std::shared_ptr<TLMStoreRefusal> refusal = nullptr) {
    auto unit = std::make_shared<TLMChannelUnitDefault>(
        ingestion, std::move(store), TLMChannelUnitConfiguration(groupId, 1, 3, 50, 3),
        std::move(on), environment(), std::move(refusal));
    // Paused: nothing is sent, so every stored log stays to be counted.
    unit->pauseWithIdentifyingObject(holder);
    return unit;
  }
  // The sids stored in the unit's group and the replay group.
  std::vector<std::string> storedSids() {
    std::vector<std::string> all;
    for (const char* group : {"G", "Replay"})
      for (const auto& log : storage->logsFromDBWithGroupId(group))
        all.push_back(sidOf(log));
    std::sort(all.begin(), all.end());
    return all;
  }
  static std::vector<std::string> sidsOf(int producer, int count) {
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i)
      all.push_back(std::to_string(producer) + ":" + std::to_string(i));
    std::sort(all.begin(), all.end());
    return all;
  }

  std::shared_ptr<int> holder = std::make_shared<int>(0);
  std::shared_ptr<Disk> disk = std::make_shared<Disk>();
  std::shared_ptr<RefusingStorage> refusing = std::make_shared<RefusingStorage>(storage);
};

TEST_F(StoreRefusalTest, ABurstDuringALongRefusalStaysWithinTheBoundAndIsStoredOnceAfter) {
  auto stepped = std::make_shared<SteppedQueue>();
  auto unit = makeUnit("G", stepped, refusing);
  auto spill = std::make_shared<FakeSpill>(disk);
  spill->setBytesLimit(64 << 20);
  spill->replayUnit = makeUnit("Replay", stepped, refusing, unit->storeRefusal());
  unit->storeRefusal()->setLogSpill(spill);
  stepped->runUntilIdle();
  // What one log counts for.
  unit->enqueueItem(payloadLog(9, 0), 1);
  const std::size_t perLog = unit->waitingBytes();
  stepped->runUntilIdle();
  ASSERT_EQ(unit->waitingBytes(), 0u);
  const std::size_t limit = 8 * perLog;
  unit->setWaitingBytesLimit(limit);
  refusing->refusing = true;

  // One producer, its waits measured on the virtual clock.
  constexpr int kLogs = 400;
  std::atomic<int> enqueued{0};
  std::atomic<std::size_t> mostWaiting{0};
  dispatch::Duration waited{0};
  std::thread producer([&] {
    for (int i = 0; i < kLogs; ++i) {
      const auto before = stepped->clock().now();
      unit->enqueueItem(payloadLog(0, i), 1);
      waited += stepped->clock().now() - before;
      mostWaiting = std::max(mostWaiting.load(), unit->waitingBytes());
      ++enqueued;
    }
  });
  // The queue is stuck (as in a store that waits for a lock): the producer
  // fills the bound and waits, one virtual second at a time, as it sees.
  const auto guard = std::chrono::steady_clock::now() + 20s;
  while (!unit->storeRefusal()->stalled() && std::chrono::steady_clock::now() < guard) {
    const std::uint64_t looks = unit->waitingLogs().clockLooks();
    if (looks == 0) {
      std::this_thread::yield();
      continue;
    }
    stepped->stall(1s);
    unit->clockMoved();
    while (unit->waitingLogs().clockLooks() == looks && !unit->storeRefusal()->stalled() &&
           std::chrono::steady_clock::now() < guard)
      std::this_thread::yield();
  }
  ASSERT_TRUE(unit->storeRefusal()->stalled());
  // The queue runs again and the store refuses, while the rest of the burst
  // goes past without waiting; later tries, backing off, are refused too.
  while (enqueued < kLogs && std::chrono::steady_clock::now() < guard) {
    stepped->runUntilIdle();
    std::this_thread::yield();
  }
  producer.join();
  stepped->advance(2min);
  EXPECT_GE(refusing->refusals, 3u);
  EXPECT_GT(unit->retryingCount(), 0u);
  EXPECT_LE(mostWaiting.load(), limit + perLog);
  EXPECT_LE(unit->waitingBytes(), limit + perLog);
  EXPECT_GE(waited, dispatch::Duration(TLMStoreRefusal::kStallLimit));
  EXPECT_LE(waited, dispatch::Duration(TLMStoreRefusal::kStallLimit + 1s));
  EXPECT_TRUE(storedSids().size() == 1u);
  {
    std::lock_guard lock(disk->mutex);
    EXPECT_GT(disk->kept.size(), static_cast<std::size_t>(kLogs) / 2);
  }

  // The store takes logs again: at the next try, what waited in memory and
  // what was kept on disk is stored, each log once.
  refusing->refusing = false;
  stepped->advance(1min);
  std::vector<std::string> expected = sidsOf(0, kLogs);
  expected.push_back("9:0");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(storedSids(), expected);
  EXPECT_EQ(unit->waitingBytes(), 0u);
  EXPECT_TRUE(disk->kept.empty());
  EXPECT_EQ(unit->retryingCount(), 0u);
  EXPECT_FALSE(logLines.has(TLMLogLevel::Warning, "Dropped"));
}

// Once the store refuses one unit's logs, no unit of that store tries it
// until the next try: their logs are kept at once. Each try after the
// back-off meets the store once, not once per unit.
TEST_F(StoreRefusalTest, AfterARefusalNoUnitTriesTheStoreUntilTheNextTry) {
  auto first = makeUnit("G", queue, refusing);
  auto second = makeUnit("Replay", queue, refusing, first->storeRefusal());
  queue->runUntilIdle();
  refusing->refusing = true;
  first->enqueueItem(payloadLog(0, 0), 1);
  second->enqueueItem(payloadLog(1, 0), 1);
  queue->runUntilIdle();
  EXPECT_EQ(refusing->refusals, 1u);
  EXPECT_EQ(first->retryingCount(), 1u);
  EXPECT_EQ(second->retryingCount(), 1u);
  queue->advance(1s);
  EXPECT_EQ(refusing->refusals, 2u);
  EXPECT_EQ(first->storeRefusal()->retryDelay(), 2s);

  refusing->refusing = false;
  queue->advance(2s);
  EXPECT_EQ(storedSids(), (std::vector<std::string>{"0:0", "1:0"}));
  EXPECT_EQ(first->retryingCount() + second->retryingCount(), 0u);
  EXPECT_EQ(first->storeRefusal()->retryDelay(), 0s);
}

TEST_F(StoreRefusalTest, PastTheDiskBoundLogsAreDroppedAndCountedInOneLinePerStall) {
  auto stepped = std::make_shared<SteppedQueue>();
  auto unit = makeUnit("G", stepped, refusing);
  auto spill = std::make_shared<FakeSpill>(disk);
  spill->replayUnit = makeUnit("Replay", stepped, refusing, unit->storeRefusal());
  unit->storeRefusal()->setLogSpill(spill);
  unit->setWaitingBytesLimit(8 * 1024);
  spill->setBytesLimit(20 * 1024);
  refusing->refusing = true;
  // On the queue: nothing waits, what has no room goes to disk or is dropped.
  for (int i = 0; i < 100; ++i) {
    unit->enqueueItem(payloadLog(0, i), 1);
    stepped->runUntilIdle();
  }
  refusing->refusing = false;
  stepped->advance(1min);
  const std::size_t stored = storedSids().size();
  EXPECT_GT(stored, 10u);
  EXPECT_LT(stored, 50u);
  std::size_t lines = 0;
  for (const auto& line : logLines.lines()) {
    if (line.level != TLMLogLevel::Warning || !line.message.starts_with("Dropped ")) continue;
    ++lines;
    EXPECT_EQ(line.message, "Dropped " + std::to_string(100 - stored) +
                                " log(s) while the store refused logs: no room was left in memory, "
                                "and on disk the bound of 20480 bytes.");
  }
  EXPECT_EQ(lines, 1u);
}

// Holds the store's write lock from another connection, as another program
// can, until released.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db_);
    locked_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~LockHolder() { release(); }
  bool locked() const { return locked_; }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

// The real store, locked by another connection past its busy timeout: the
// quit stores nothing, keeps on disk what waited, and ends within 3 s; the
// next start stores what was kept, each log once.
TEST_F(StoreRefusalTest, AQuitDuringARefusalEndsWithin3sAndTheNextStartStoresWhatWasKept) {
  auto spill = std::make_shared<FakeSpill>(disk);
  spill->setBytesLimit(64 << 20);
  constexpr int kLogs = 300;
  {
    auto serial = std::make_shared<dispatch::SerialQueue>("channel.test");
    auto unit = makeUnit("G", serial, storage);
    unit->storeRefusal()->setLogSpill(spill);
    serial->sync([] {});
    LockHolder lock(directory / "Logs.sqlite");
    ASSERT_TRUE(lock.locked());
    for (int i = 0; i < kLogs; ++i)
      unit->enqueueItem(payloadLog(0, i), 1);
    const auto asked = std::chrono::steady_clock::now();
    unit->quit();
    serial->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_EQ(unit->waitingBytes(), 0u);
  }
  EXPECT_TRUE(storedSids().empty());
  {
    std::lock_guard lock(disk->mutex);
    EXPECT_EQ(disk->kept.size(), static_cast<std::size_t>(kLogs));
  }

  // The next start, the store free: the kept logs are stored once.
  auto queue2 = std::make_shared<dispatch::ManualQueue>();
  auto next = std::make_shared<FakeSpill>(disk);
  next->setBytesLimit(64 << 20);
  storage = std::make_shared<TLMLogDBStorage>(directory, std::make_shared<SealingEncrypter>());
  next->replayUnit = makeUnit("Replay", queue2, storage);
  next->storeKept();
  queue2->runUntilIdle();
  EXPECT_EQ(storedSids(), sidsOf(0, kLogs));
  EXPECT_TRUE(disk->kept.empty());
}

}  // namespace
}  // namespace tlm::channeltest
