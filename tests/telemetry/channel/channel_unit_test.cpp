#include "telemetry/channel/channel_unit_default.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <span>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "channel_fixtures.h"
#include "dispatch/serial_queue.h"

namespace tlm::channeltest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class ChannelUnitTest : public ChannelTest {
 protected:
  std::shared_ptr<TLMChannelUnitDefault> makeUnit(std::uint64_t flushInterval = 3,
                                                  std::uint64_t batchSize = 50,
                                                  std::uint64_t pendingBatches = 3) {
    auto unit = std::make_shared<TLMChannelUnitDefault>(
        ingestion, storage,
        TLMChannelUnitConfiguration("G", 1, flushInterval, batchSize, pendingBatches), queue,
        environment());
    unit->addDelegate(delegate);
    return unit;
  }
  void enqueue(TLMChannelUnitDefault& unit, int count, std::uint64_t flags = 1) {
    for (int i = 0; i < count; ++i)
      unit.enqueueItem(plainLog("s" + std::to_string(i)), flags);
    queue->runUntilIdle();
  }
  std::string startKey() { return "ChannelStartTimer:G"; }
  std::optional<base::Time> storedStart() {
    const auto value = settings->objectForKey(startKey());
    const auto* date = value ? value->getIf<base::Time>() : nullptr;
    return date ? std::optional<base::Time>(*date) : std::nullopt;
  }

  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(journal);
};

TEST_F(ChannelUnitTest, EnqueuedLogIsCompletedPreparedStoredAndSentAfterTheFlushInterval) {
  auto unit = makeUnit();
  auto log = plainLog("s1");
  unit->enqueueItem(log, 2);

  // Completed and prepared on the caller's thread, before the queue ran.
  EXPECT_EQ(log->timestamp, queue->now());
  ASSERT_TRUE(log->device);
  EXPECT_TRUE(log->device->isEqual(*validDevice()));
  EXPECT_THAT(journal, ElementsAre("d: prepare G s1", "d: didPrepare G s1 2"));
  ASSERT_EQ(delegate->internalIds.size(), 1u);
  EXPECT_THAT(delegate->internalIds[0], ::testing::MatchesRegex("[0-9A-F-]{36}"));

  queue->runUntilIdle();
  EXPECT_THAT(journal, ElementsAre("d: prepare G s1", "d: didPrepare G s1 2", "d: filter? G s1",
                                   "d: complete G s1"));
  EXPECT_TRUE(logLines.has(TLMLogLevel::Debug, "Saving log, type: test, flags: 2."));
  EXPECT_EQ(stored("G"), 1u);
  EXPECT_EQ(unit->itemsCount(), 1u);

  queue->advance(2999ms);
  EXPECT_EQ(ingestion->sentCount(), 0u);
  queue->advance(1ms);
  ASSERT_EQ(ingestion->sentCount(), 1u);
  EXPECT_THAT(sids(ingestion->sent()[0].logs), ElementsAre("s1"));
  EXPECT_EQ(unit->itemsCount(), 0u);
  EXPECT_EQ(journal.back(), "d: willSend G s1");
}

TEST_F(ChannelUnitTest, EachSavedLogRestartsTheThreeSecondWait) {
  auto unit = makeUnit();
  enqueue(*unit, 1);
  queue->advance(2s);
  enqueue(*unit, 1);
  queue->advance(2s);
  EXPECT_EQ(ingestion->sentCount(), 0u);
  queue->advance(1s);
  ASSERT_EQ(ingestion->sentCount(), 1u);
  EXPECT_EQ(ingestion->sent()[0].logs.size(), 2u);
}

// Agrees to stores while `open`; journals its answers and the ends of stores.
struct StoreGate : TLMChannelDelegate {
  explicit StoreGate(Journal& into) : journal(into) {}
  bool willStoreLogs(TLMChannelUnitProtocol&) override {
    journal.push_back(open ? "gate: will store" : "gate: not now");
    return open;
  }
  void didStoreLogs(TLMChannelUnitProtocol&) override { journal.push_back("gate: stored"); }
  Journal& journal;
  bool open = false;
};

TEST_F(ChannelUnitTest, ADelegateHoldsStoringBackUntilItAgreesAndHearsTheEnd) {
  auto unit = makeUnit();
  auto gate = std::make_shared<StoreGate>(journal);
  unit->addDelegate(gate);
  enqueue(*unit, 2);
  EXPECT_EQ(stored("G"), 0u);
  EXPECT_EQ(unit->itemsCount(), 0u);

  journal.clear();
  gate->open = true;
  enqueue(*unit, 1);
  EXPECT_EQ(stored("G"), 3u);
  EXPECT_EQ(unit->itemsCount(), 3u);
  // The end comes after every log's completion.
  EXPECT_THAT(journal, ElementsAre("d: prepare G s0", "d: didPrepare G s0 1", "d: filter? G s0",
                                   "gate: will store", "d: complete G s0", "d: complete G s1",
                                   "d: complete G s0", "gate: stored"));
}

// Counts how the unit hands logs to the store; while `unavailable`, answers
// every log as a store that cannot take logs now.
struct CountingStorage : ForwardingStorage {
  using ForwardingStorage::ForwardingStorage;
  std::vector<TLMStoreResult> saveLogs(std::span<const LogToSave> logs,
                                       const std::string& groupId) override {
    batches.push_back(logs.size());
    if (unavailable) return std::vector<TLMStoreResult>(logs.size(), TLMStoreResult::unavailable);
    return inner->saveLogs(logs, groupId);
  }
  std::vector<std::size_t> batches;
  bool unavailable = false;
};

TEST_F(ChannelUnitTest, ABurstOfLogsIsStoredInOneGoAndCompletesInOrder) {
  auto counting = std::make_shared<CountingStorage>(storage);
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, counting, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), queue, environment());
  unit->addDelegate(delegate);
  enqueue(*unit, 3);
  EXPECT_THAT(counting->batches, ElementsAre(3u));
  EXPECT_EQ(stored("G"), 3u);
  EXPECT_EQ(unit->itemsCount(), 3u);

  // A log dropped amid a burst completes after those before it are stored.
  counting->batches.clear();
  journal.clear();
  delegate->filter = [](const TLMLogPtr& log) { return sidOf(log) == "s1"; };
  enqueue(*unit, 3);
  EXPECT_THAT(counting->batches, ElementsAre(1u, 1u));
  std::vector<std::string> completed;
  for (const auto& entry : journal)
    if (entry.starts_with("d: complete")) completed.push_back(entry);
  EXPECT_THAT(completed, ElementsAre("d: complete G s0", "d: complete G s1", "d: complete G s2"));
  EXPECT_EQ(stored("G"), 5u);
}

// A store that cannot take logs now: the logs are kept, with those enqueued
// after them waiting behind, and tried again after 1 s, 2 s, 4 s, ... up to
// a minute apart; once the store takes them, each is completed once, in
// order, as stored.
TEST_F(ChannelUnitTest, LogsTheStoreCannotTakeNowAreKeptAndTriedAgainWithBackOff) {
  auto counting = std::make_shared<CountingStorage>(storage);
  counting->unavailable = true;
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, counting, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), queue, environment());
  unit->addDelegate(delegate);
  std::vector<std::pair<std::string, TLMLogOutcome>> ended;
  const auto enqueueNamed = [&](const std::string& sid) {
    unit->enqueueItem(plainLog(sid), 1, {.done = [&ended, sid](TLMLogOutcome outcome) {
                        ended.emplace_back(sid, outcome);
                      }});
    queue->runUntilIdle();
  };
  const auto completions = [&] {
    return std::count_if(journal.begin(), journal.end(),
                         [](const std::string& entry) { return entry.starts_with("d: complete"); });
  };
  enqueueNamed("a");
  enqueueNamed("b");
  EXPECT_THAT(counting->batches, ElementsAre(1u));  // b waits behind a, untried
  EXPECT_EQ(unit->retryingCount(), 1u);
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(completions(), 0);
  EXPECT_TRUE(logLines.has(TLMLogLevel::Warning,
                           "The store cannot take logs of G now; they are kept and tried again "
                           "in 1 s."));

  // Each try waits twice as long as the one before, up to a minute.
  for (const auto delay : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
    const std::size_t tries = counting->batches.size();
    queue->advance(delay - 1ms);
    EXPECT_EQ(counting->batches.size(), tries) << delay.count();
    queue->advance(1ms);
    EXPECT_EQ(counting->batches.size(), tries + 1) << delay.count();
  }
  EXPECT_TRUE(ended.empty());

  counting->unavailable = false;
  queue->advance(60s);
  EXPECT_THAT(ended, ElementsAre(std::pair{std::string("a"), TLMLogOutcome::stored},
                                 std::pair{std::string("b"), TLMLogOutcome::stored}));
  EXPECT_EQ(completions(), 2);
  EXPECT_EQ(stored("G"), 2u);
  EXPECT_EQ(unit->retryingCount(), 0u);

  // Taking logs again, the store gets each new log at once, and the next
  // refusal waits 1 s again.
  enqueueNamed("c");
  EXPECT_EQ(stored("G"), 3u);
  counting->unavailable = true;
  enqueueNamed("d");
  const std::size_t tries = counting->batches.size();
  queue->advance(1s);
  EXPECT_EQ(counting->batches.size(), tries + 1);
}

// Disabling with data deletion is the user's choice: the logs kept for the
// store go as discarded; a unit that goes keeps its own from ending at all.
TEST_F(ChannelUnitTest, KeptLogsAreDiscardedByADisableWithDeletionOnly) {
  auto counting = std::make_shared<CountingStorage>(storage);
  counting->unavailable = true;
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, counting, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), queue, environment());
  std::vector<TLMLogOutcome> ended;
  const auto enqueueOne = [&] {
    unit->enqueueItem(plainLog("s"), 1,
                      {.done = [&ended](TLMLogOutcome outcome) { ended.push_back(outcome); }});
    queue->runUntilIdle();
  };
  enqueueOne();
  unit->setEnabled(false, false);
  queue->runUntilIdle();
  EXPECT_TRUE(ended.empty());
  unit->setEnabled(false, true);
  queue->runUntilIdle();
  EXPECT_THAT(ended, ElementsAre(TLMLogOutcome::discarded));

  unit->setEnabled(true, false);
  enqueueOne();
  unit.reset();
  queue->runUntilIdle();
  EXPECT_THAT(ended, ElementsAre(TLMLogOutcome::discarded));
  EXPECT_TRUE(logLines.has(TLMLogLevel::Warning,
                           "Dropped a log of type 'test' the store could not take yet: its "
                           "channel unit G is gone."));
}

// Logs enqueued faster than the queue stores them are stored in transactions
// of a bounded size, neither one by one nor all at once.
TEST_F(ChannelUnitTest, ALongBurstIsStoredInBoundedTransactions) {
  auto counting = std::make_shared<CountingStorage>(storage);
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, counting, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), queue, environment());
  constexpr int kLogs = 3000;
  for (int i = 0; i < kLogs; ++i)
    unit->enqueueItem(plainLog("s" + std::to_string(i)), 1);
  const std::size_t waiting = unit->waitingBytes();
  ASSERT_GT(waiting, TLMChannelUnitDefault::kTransactionBytesLimit);
  ASSERT_LE(waiting, TLMChannelUnitDefault::kDefaultWaitingBytesLimit);
  queue->runUntilIdle();

  EXPECT_EQ(unit->waitingBytes(), 0u);
  EXPECT_EQ(stored("G"), static_cast<std::size_t>(kLogs));
  std::size_t total = 0;
  for (const std::size_t batch : counting->batches)
    total += batch;
  EXPECT_EQ(total, static_cast<std::size_t>(kLogs));
  EXPECT_EQ(counting->batches.size(),
            (waiting + TLMChannelUnitDefault::kTransactionBytesLimit - 1) /
                TLMChannelUnitDefault::kTransactionBytesLimit);
}

// A log of `bytes` of properties, from producer `producer`.
std::shared_ptr<TLMLogWithProperties> payloadLog(int producer, int index, std::size_t bytes) {
  auto log = plainLog(std::to_string(producer) + ":" + std::to_string(index));
  log->properties = std::map<std::string, std::string>{{"payload", std::string(bytes, 'p')}};
  return log;
}

// What every producer enqueued, how each log ended, and the most memory the
// waiting logs held as the producers saw it. Thread-safe.
struct Burst {
  void enqueue(TLMChannelUnitDefault& unit, int producer, int count, std::uint64_t flags = 1) {
    for (int i = 0; i < count; ++i) {
      const auto log = payloadLog(producer, i, 1024);
      unit.enqueueItem(log, flags, {.done = [this, log](TLMLogOutcome outcome) {
                         const bool stored = outcome == TLMLogOutcome::stored;
                         std::lock_guard lock(mutex);
                         ++(stored ? storedCount : refusedCount);
                         if (stored) storedSids.push_back(sidOf(log));
                       }});
      std::lock_guard lock(mutex);
      mostWaiting = std::max(mostWaiting, unit.waitingBytes());
    }
  }
  std::size_t ended() {
    std::lock_guard lock(mutex);
    return storedCount + refusedCount;
  }
  std::mutex mutex;
  std::size_t storedCount = 0;
  std::size_t refusedCount = 0;
  std::vector<std::string> storedSids;
  std::size_t mostWaiting = 0;
};

// A burst from several threads and from the queue's own thread, far beyond
// the waiting bound, into a store with room: every log is stored, once, and
// the waiting logs never hold much more than the bound (producers wait; the
// queue stores its own at once).
TEST_F(ChannelUnitTest, ABurstBeyondTheWaitingBoundIntoAStoreWithRoomStoresEveryLog) {
  auto serial = std::make_shared<dispatch::SerialQueue>("channel.test");
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, storage, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), serial, environment());
  // Paused, so that nothing is sent meanwhile and every log stays stored.
  const auto holder = std::make_shared<int>(0);
  unit->pauseWithIdentifyingObject(holder);
  Burst burst;
  // What one log counts for, while the queue is kept from taking it.
  std::promise<void> gate;
  serial->async([opened = gate.get_future().share()] { opened.wait(); });
  burst.enqueue(*unit, 0, 1);
  const std::size_t perLog = unit->waitingBytes();
  gate.set_value();
  ASSERT_GT(perLog, 2048u);
  const std::size_t limit = 8 * perLog;
  unit->setWaitingBytesLimit(limit);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::vector<std::thread> producers;
  for (int t = 1; t <= kThreads; ++t)
    producers.emplace_back([&, t] { burst.enqueue(*unit, t, kPerThread); });
  serial->async([&] { burst.enqueue(*unit, kThreads + 1, kPerThread); });
  for (auto& producer : producers)
    producer.join();
  serial->sync([] {});

  constexpr std::size_t kAll = 1 + (kThreads + 1) * kPerThread;
  ASSERT_GT(kAll * perLog, 50 * limit);
  EXPECT_EQ(burst.storedCount, kAll);
  EXPECT_EQ(burst.refusedCount, 0u);
  // The bound, and one log of the queue's own over it until stored there.
  EXPECT_LE(burst.mostWaiting, limit + perLog);
  EXPECT_EQ(unit->waitingBytes(), 0u);
  std::vector<std::string> kept = sids(storage->logsFromDBWithGroupId("G"));
  std::sort(kept.begin(), kept.end());
  std::sort(burst.storedSids.begin(), burst.storedSids.end());
  EXPECT_EQ(kept, burst.storedSids);
  EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());
  EXPECT_FALSE(logLines.has(TLMLogLevel::Warning, "Dropped"));
}

// Into a full store, what goes is what the store's eviction takes: the
// oldest of the lowest priority. The channel drops nothing and refuses
// nothing on its own: every log is stored, the critical ones all stay, and
// of each producer's normal logs only the newest may stay.
TEST_F(ChannelUnitTest, ABurstIntoAFullStoreEvictsAsTheStoreDoesAndNothingElse) {
  storage->setMaxStorageSize(256 * 1024, nullptr);
  auto serial = std::make_shared<dispatch::SerialQueue>("channel.test");
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, storage, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), serial, environment());
  const auto holder = std::make_shared<int>(0);
  unit->pauseWithIdentifyingObject(holder);
  unit->setWaitingBytesLimit(32 * 1024);
  Burst burst;
  constexpr int kThreads = 3;
  constexpr int kNormal = 400;
  constexpr int kCritical = 5;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      burst.enqueue(*unit, t, kNormal / 2);
      burst.enqueue(*unit, 10 + t, kCritical, 2);
      burst.enqueue(*unit, 20 + t, kNormal / 2);
    });
  }
  for (auto& producer : producers)
    producer.join();
  serial->sync([] {});

  EXPECT_EQ(burst.storedCount, static_cast<std::size_t>(kThreads * (kNormal + kCritical)));
  EXPECT_EQ(burst.refusedCount, 0u);
  const auto kept = storage->logsFromDBWithGroupId("G");
  ASSERT_GT(kept.size(), static_cast<std::size_t>(kThreads * kCritical));
  ASSERT_LT(kept.size(), static_cast<std::size_t>(kThreads * kNormal / 2));
  std::map<int, std::vector<int>> keptOf;  // producer -> indexes kept, oldest first
  for (const auto& log : kept) {
    const std::string sid = sidOf(log);
    const auto colon = sid.find(':');
    keptOf[std::stoi(sid.substr(0, colon))].push_back(std::stoi(sid.substr(colon + 1)));
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(keptOf[10 + t].size(), static_cast<std::size_t>(kCritical)) << t;
    // Each producer's normal logs in order: the kept ones are its newest.
    std::vector<int> normal;
    for (const int index : keptOf[t])
      normal.push_back(index);
    for (const int index : keptOf[20 + t])
      normal.push_back(kNormal / 2 + index);
    // (A producer done early may have lost them all to the others' later
    // logs.)
    if (normal.empty()) continue;
    EXPECT_EQ(normal.back(), kNormal - 1) << t;
    for (std::size_t i = 1; i < normal.size(); ++i)
      EXPECT_EQ(normal[i], normal[i - 1] + 1) << t;
  }
  EXPECT_FALSE(logLines.has(TLMLogLevel::Warning, "Dropped"));
}

// Whatever the unit's state, producers waiting for room get it: a paused or
// disabled unit stores, a discarding one refuses, and while a delegate holds
// storing back (a crash in progress) the queue still takes what waits.
TEST_F(ChannelUnitTest, NoStateOfTheUnitLeavesProducersWaiting) {
  struct Case {
    const char* name;
    std::function<void(TLMChannelUnitDefault&)> setUp;
    std::size_t stored;
    std::size_t ended;
  };
  const auto holder = std::make_shared<int>(0);
  const auto gate = std::make_shared<StoreGate>(journal);
  constexpr std::size_t kLogs = 200;
  const std::vector<Case> cases = {
      {"paused", [&](TLMChannelUnitDefault& u) { u.pauseWithIdentifyingObject(holder); }, kLogs,
       kLogs},
      {"disabled", [](TLMChannelUnitDefault& u) { u.setEnabled(false, false); }, kLogs, kLogs},
      {"discarding", [](TLMChannelUnitDefault& u) { u.setEnabled(false, true); }, 0, kLogs},
      {"held back", [&](TLMChannelUnitDefault& u) { u.addDelegate(gate); }, 0, 0},
  };
  for (const Case& c : cases) {
    storage->deleteLogsWithGroupId("G");
    auto serial = std::make_shared<dispatch::SerialQueue>("channel.test");
    auto unit = std::make_shared<TLMChannelUnitDefault>(
        ingestion, storage, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), serial, environment());
    c.setUp(*unit);
    unit->setWaitingBytesLimit(16 * 1024);
    Burst burst;
    std::thread producer([&] { burst.enqueue(*unit, 0, kLogs); });
    producer.join();
    serial->sync([] {});
    EXPECT_EQ(burst.ended(), c.ended) << c.name;
    EXPECT_EQ(burst.storedCount, c.stored) << c.name;
    EXPECT_EQ(stored("G"), c.stored) << c.name;
  }
}

// Closing the waiting logs, as the unit's end does, wakes a producer waiting
// for room and refuses its log; it answers what still waited.
TEST(WaitingLogsTest, ClosingWakesAProducerWaitingForRoom) {
  TLMWaitingLogs waiting(
      1, dispatch::SystemClock::instance(),
      std::make_shared<TLMStoreRefusal>(std::make_shared<dispatch::ManualQueue>()));
  TLMWaitingLogs::Entry first{plainLog("first"), "1", 1, "", {}};
  ASSERT_EQ(waiting.admit(first, true).admission, TLMWaitingLogs::Admission::admitted);
  std::promise<bool> admitted;
  std::thread producer([&] {
    TLMWaitingLogs::Entry second{plainLog("second"), "2", 1, "", {}};
    admitted.set_value(waiting.admit(second, true).admission ==
                       TLMWaitingLogs::Admission::admitted);
  });
  auto answer = admitted.get_future();
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
  const auto left = waiting.close();
  producer.join();
  EXPECT_FALSE(answer.get());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].internalId, "1");
  EXPECT_EQ(waiting.bytes(), 0u);
}

// The one who enqueues hears the log's internal id on its own thread and, on
// the queue, how the log ended.
TEST_F(ChannelUnitTest, TheEnqueuerHearsHowItsLogEnded) {
  auto unit = makeUnit();
  delegate->filter = [](const TLMLogPtr& log) { return sidOf(log) == "filtered"; };
  storage->setMaxStorageSize(24 * 1024, nullptr);
  auto tooLarge = plainLog("tooLarge");
  tooLarge->properties = std::map<std::string, std::string>{{"p", std::string(64 * 1024, 'p')}};
  auto invalid = plainLog("invalid");
  invalid->type.reset();
  const std::vector<std::pair<TLMLogPtr, std::optional<TLMLogOutcome>>> cases = {
      {plainLog("kept"), TLMLogOutcome::stored},
      {plainLog("filtered"), TLMLogOutcome::filtered},
      {tooLarge, TLMLogOutcome::refused},
      {invalid, TLMLogOutcome::invalid}};
  for (const auto& [log, expected] : cases) {
    std::optional<std::string> prepared;
    std::optional<TLMLogOutcome> ended;
    unit->enqueueItem(log, 1,
                      {.prepared = [&](const std::string& id) { prepared = id; },
                       .done = [&](TLMLogOutcome outcome) { ended = outcome; }});
    EXPECT_FALSE(ended) << sidOf(log);
    if (log != invalid) {
      EXPECT_EQ(prepared, delegate->internalIds.back()) << sidOf(log);
    } else {
      EXPECT_FALSE(prepared);
    }
    queue->runUntilIdle();
    EXPECT_EQ(ended, expected) << sidOf(log);
  }
}

// Counts the completed logs; thread-safe.
struct CompletionCounter final : TLMChannelDelegate {
  void didCompleteEnqueueingLog(TLMChannelProtocol&, const TLMLogPtr&, const std::string&,
                                TLMLogOutcome) override {
    completed.fetch_add(1);
  }
  std::atomic<std::size_t> completed{0};
};

// The quit after a burst into a full store: the queue stores what still
// waits, a bounded amount, and ends. The burst waited for the queue to store
// all the rest, many times that amount, so on a machine of any speed or load
// the quit takes a small part of the burst's time.
TEST_F(ChannelUnitTest, QueueEndsPromptlyAfterABurstIntoAFullStore) {
  storage->setMaxStorageSize(64 * 1024, nullptr);
  auto serial = std::make_shared<dispatch::SerialQueue>("channel.test");
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, storage, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), serial, environment());
  auto counter = std::make_shared<CompletionCounter>();
  unit->addDelegate(counter);
  constexpr std::size_t kLimit = 256 * 1024;
  unit->setWaitingBytesLimit(kLimit);
  // Paused, as at a quit: logs are stored, none is sent, no timer runs.
  const auto holder = std::make_shared<int>(0);
  unit->pauseWithIdentifyingObject(holder);

  constexpr std::size_t kLogs = 20000;
  std::size_t mostWaiting = 0;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kLogs; ++i) {
    unit->enqueueItem(plainLog("s" + std::to_string(i)), 1);
    mostWaiting = std::max(mostWaiting, unit->waitingBytes());
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_LE(mostWaiting, kLimit);

  serial->stop();
  const auto quit = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(quit, (asked - started) / 4);
  EXPECT_EQ(counter->completed.load(), kLogs);
  EXPECT_EQ(unit->waitingBytes(), 0u);
  // The store is full of the newest logs, the last one among them.
  const auto kept = storage->logsFromDBWithGroupId("G");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back()->sid, "s" + std::to_string(kLogs - 1));
  EXPECT_EQ(ingestion->sentCount(), 0u);
}

TEST_F(ChannelUnitTest, InvalidLogsNeverReachDelegatesOrStore) {
  auto unit = makeUnit();
  auto untyped = plainLog("s1");
  untyped->type.reset();
  for (const auto& log : {TLMLogPtr(), TLMLogPtr(untyped)}) {
    unit->enqueueItem(log, 1);
    queue->runUntilIdle();
  }
  EXPECT_TRUE(logLines.has(TLMLogLevel::Warning, "Log is not valid."));
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(stored("G"), 0u);
}

TEST_F(ChannelUnitTest, FirstFilteringDelegateEndsTheAskingAndTheLogIsDropped) {
  auto unit = makeUnit();
  delegate->filter = [](const TLMLogPtr&) { return true; };
  auto second = std::make_shared<RecordingDelegate>(journal, "e");
  unit->addDelegate(second);
  enqueue(*unit, 1);

  EXPECT_EQ(std::count(journal.begin(), journal.end(), "e: filter? G s0"), 0);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "e: complete G s0"), 1);
  EXPECT_TRUE(
      logLines.has(TLMLogLevel::Debug, "Log of type 'test' was filtered out by delegate(s)"));
  EXPECT_EQ(stored("G"), 0u);
  EXPECT_EQ(unit->itemsCount(), 0u);
}

TEST_F(ChannelUnitTest, LogsAreDroppedWhileTheIngestionIsNotReady) {
  auto unit = makeUnit();
  ingestion->setReady(false);
  enqueue(*unit, 1);
  EXPECT_TRUE(
      logLines.has(TLMLogLevel::Debug,
                   "Log of type 'test' was not filtered out by delegate(s) but ingestion is "
                   "not ready to send it."));
  EXPECT_EQ(journal.back(), "d: complete G s0");
  EXPECT_EQ(stored("G"), 0u);
}

TEST_F(ChannelUnitTest, LogTheStoreRefusesIsCompletedButNeitherCountedNorFlushed) {
  bool limited = false;
  storage->setMaxStorageSize(24576, [&](bool ok) { limited = ok; });
  ASSERT_TRUE(limited);
  auto unit = makeUnit(3, 2);  // a second counted log would flush at once
  enqueue(*unit, 1);
  auto big = plainLog("big");  // larger than the whole store
  big->properties = std::map<std::string, std::string>{{"payload", std::string(30000, 'x')}};
  unit->enqueueItem(big, 1);
  queue->runUntilIdle();

  EXPECT_EQ(journal.back(), "d: complete G big");
  EXPECT_EQ(stored("G"), 1u);
  EXPECT_EQ(unit->itemsCount(), 1u);
  EXPECT_EQ(ingestion->sentCount(), 0u);
}

TEST_F(ChannelUnitTest, WhenAFullBatchFlushesDependsOnTheInterval) {
  struct Case {
    std::uint64_t interval;
    int logs;
    std::size_t sentAtOnce;
    std::chrono::seconds timer;
  };
  // Only an interval of exactly 3 flushes a full batch at once; 0 flushes
  // every saved log; 1 and 2 wait for their timer and keep no start time.
  for (const Case& c :
       {Case{3, 50, 1, 3s}, Case{2, 50, 0, 2s}, Case{1, 1, 0, 1s}, Case{0, 1, 1, 0s}}) {
    SCOPED_TRACE(c.interval);
    ingestion = std::make_shared<FakeIngestion>();
    auto unit = makeUnit(c.interval);
    enqueue(*unit, c.logs);
    EXPECT_EQ(ingestion->sentCount(), c.sentAtOnce);
    EXPECT_FALSE(storedStart());
    if (c.sentAtOnce == 0) {
      queue->advance(c.timer - 1ms);
      EXPECT_EQ(ingestion->sentCount(), 0u);
      queue->advance(1ms);
      EXPECT_EQ(ingestion->sentCount(), 1u);
    }
    queue->advance(10s);
    EXPECT_EQ(ingestion->sentCount(), 1u);
    storage->deleteLogsWithGroupId("G");
  }
}

TEST_F(ChannelUnitTest, LongIntervalMeasuresTheWaitFromThePersistedStart) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> storedAgo;  // negative: in the future
    std::chrono::milliseconds wait;                      // until the flush
  };
  // After a restart 10.5 s into a 60 s wait, 50 s are left (whole seconds).
  for (const Case& c :
       {Case{"no start yet", std::nullopt, 60s}, Case{"restart 10.5 s later", 10500ms, 50s},
        Case{"interval already passed", 100s, 0s}, Case{"start in the future", -30s, 60s}}) {
    SCOPED_TRACE(c.name);
    ingestion = std::make_shared<FakeIngestion>();
    settings->removeObjectForKey(startKey());
    if (c.storedAgo) settings->setObject(coding::Value(queue->now() - *c.storedAgo), startKey());
    auto unit = makeUnit(60);
    const auto enqueuedAt = queue->now();
    enqueue(*unit, 1);

    if (c.wait > 0s) {
      if (!c.storedAgo || *c.storedAgo < 0s) {
        EXPECT_EQ(storedStart(), enqueuedAt);
      }
      queue->advance(c.wait - 1ms);
      EXPECT_EQ(ingestion->sentCount(), 0u);
      queue->advance(1ms);
    }
    EXPECT_EQ(ingestion->sentCount(), 1u);
    EXPECT_FALSE(storedStart());  // removed by the timer or when found passed
    storage->deleteLogsWithGroupId("G");
  }
}

TEST_F(ChannelUnitTest, AtMostThePendingLimitOfBatchesIsInFlight) {
  auto unit = makeUnit(3, 2, 3);
  auto holder = std::make_shared<int>(0);
  unit->pauseWithIdentifyingObject(holder);
  enqueue(*unit, 10);
  EXPECT_EQ(ingestion->sentCount(), 0u);

  unit->resumeWithIdentifyingObject(holder);
  queue->runUntilIdle();
  ASSERT_EQ(ingestion->sentCount(), 3u);
  EXPECT_TRUE(unit->pendingBatchQueueFull());
  EXPECT_TRUE(unit->availableBatchFromStorage());

  // A further flush loads nothing.
  enqueue(*unit, 1);
  queue->advance(3s);
  EXPECT_EQ(ingestion->sentCount(), 3u);

  // A success with more logs waiting starts the next batch at once...
  ingestion->answer(0, 200);
  queue->runUntilIdle();
  EXPECT_EQ(ingestion->sentCount(), 4u);
  EXPECT_EQ(stored("G"), 9u);

  // ...a recoverable failure does not, and its logs stay stored.
  ingestion->answer(1, 503);
  queue->runUntilIdle();
  EXPECT_EQ(ingestion->sentCount(), 4u);
  EXPECT_FALSE(unit->pendingBatchQueueFull());
  EXPECT_EQ(unit->pendingBatchIds().size(), 2u);
  EXPECT_EQ(stored("G"), 9u);
  EXPECT_TRUE(unit->isEnabled());
}

TEST_F(ChannelUnitTest, AnswerStatusDecidesWhatHappensToTheBatch) {
  struct Case {
    std::int64_t status;
    std::size_t storedAfter;  // of the 2 logs sent and 1 log not yet sent
    bool enabledAfter;
  };
  // Only 200 is success; 201 and 204 are as fatal as 401.
  for (const Case& c :
       {Case{200, 1, true}, Case{0, 3, true}, Case{408, 3, true}, Case{429, 3, true},
        Case{500, 3, true}, Case{201, 0, false}, Case{204, 0, false}, Case{401, 0, false}}) {
    SCOPED_TRACE(c.status);
    ingestion = std::make_shared<FakeIngestion>();
    journal.clear();
    delegate->errors.clear();
    auto unit = makeUnit(3, 2, 1);
    enqueue(*unit, 2);
    queue->advance(3s);
    unit->enqueueItem(plainLog("late"), 1);  // stored, waiting behind the full queue
    queue->runUntilIdle();
    ASSERT_EQ(ingestion->sentCount(), 1u);

    ingestion->answer(0, c.status);
    queue->runUntilIdle();
    EXPECT_EQ(stored("G"), c.storedAfter);
    EXPECT_EQ(unit->isEnabled(), c.enabledAfter);
    EXPECT_EQ(unit->discardLogs(), !c.enabledAfter);
    for (const std::string sid : {"s0", "s1"}) {
      const auto verdict = c.status == 200 ? "d: succeed G " + sid : "d: fail G " + sid + " none";
      EXPECT_EQ(std::count(journal.begin(), journal.end(), verdict), 1) << verdict;
    }
    if (c.status != 200) {
      EXPECT_TRUE(
          logLines.contains("Log(s) sent with failure, batch Id:" + ingestion->sent()[0].batchId +
                            ", status code:" + std::to_string(c.status)));
    }
    if (!c.enabledAfter) {
      EXPECT_TRUE(
          logLines.has(TLMLogLevel::Error,
                       "Fatal error encountered; shutting down channel unit with group ID G"));
      // The stored log that was never sent is reported with the code-100
      // error; the batch in flight is deleted without a second report.
      EXPECT_EQ(std::count(journal.begin(), journal.end(), "d: fail G late 100"), 1);
      EXPECT_EQ(std::count(journal.begin(), journal.end(), "d: fail G s0 100"), 0);
      EXPECT_TRUE(unit->pendingBatchIds().empty());

      // Enabled again, the unit sends: the deletion freed its in-flight slot.
      unit->setEnabled(true, false);
      enqueue(*unit, 1);
      queue->advance(3s);
      EXPECT_EQ(ingestion->sentCount(), 2u);
    }
    storage->deleteLogsWithGroupId("G");
  }
}

TEST_F(ChannelUnitTest, AnswerForAnUnknownBatchIsIgnored) {
  auto unit = makeUnit();
  enqueue(*unit, 1);
  queue->advance(3s);
  ingestion->answer(0, 200);
  queue->runUntilIdle();
  ingestion->answer(0, 500);  // the same batch again
  queue->runUntilIdle();
  EXPECT_TRUE(logLines.has(TLMLogLevel::Warning,
                           "Batch Id " + ingestion->sent()[0].batchId + " not expected, ignore."));
  EXPECT_TRUE(unit->isEnabled());
}

TEST_F(ChannelUnitTest, PauseLaneKeepsTheUnitPausedWhileAnyHolderRemains) {
  auto unit = makeUnit();
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  unit->pauseWithIdentifyingObject(first);
  unit->pauseWithIdentifyingObject(second);
  enqueue(*unit, 2);
  EXPECT_EQ(stored("G"), 2u);  // stored as usual while paused

  unit->resumeWithIdentifyingObject(first);
  queue->advance(10s);
  EXPECT_TRUE(unit->isPaused());
  EXPECT_EQ(ingestion->sentCount(), 0u);

  unit->resumeWithIdentifyingObject(second);
  queue->runUntilIdle();
  EXPECT_FALSE(unit->isPaused());
  EXPECT_TRUE(logLines.has(TLMLogLevel::Debug, "Resume channel G."));
  queue->advance(3s);
  EXPECT_EQ(ingestion->sentCount(), 1u);

  // A holder that died no longer holds the unit: any resume frees it.
  auto gone = std::make_shared<int>(3);
  unit->pauseWithIdentifyingObject(gone);
  queue->runUntilIdle();
  gone.reset();
  unit->resumeWithIdentifyingObject(first);
  queue->runUntilIdle();
  EXPECT_FALSE(unit->isPaused());
}

TEST_F(ChannelUnitTest, DisablingWithoutDeletionKeepsLogsAndSendsThemAfterEnabling) {
  auto unit = makeUnit();
  unit->setEnabled(false, false);
  enqueue(*unit, 2);
  queue->advance(10s);
  EXPECT_EQ(ingestion->sentCount(), 0u);
  EXPECT_EQ(stored("G"), 2u);
  EXPECT_TRUE(unit->isPaused());

  unit->setEnabled(true, false);
  queue->advance(3s);
  ASSERT_EQ(ingestion->sentCount(), 1u);
  EXPECT_EQ(ingestion->sent()[0].logs.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(journal.end() - 2, journal.end()),
              ElementsAre("d: willSend G s0", "d: willSend G s1"));
}

TEST_F(ChannelUnitTest, DisablingWithDeletionRefusesLogsUntilEnabledAgain) {
  auto unit = makeUnit(60);
  enqueue(*unit, 1);
  ASSERT_TRUE(storedStart());
  unit->setEnabled(false, true);
  queue->runUntilIdle();
  EXPECT_EQ(stored("G"), 0u);
  EXPECT_FALSE(storedStart());  // the deleted logs' wait is forgotten too
  EXPECT_EQ(journal.back(), "d: enabled G 01");

  journal.clear();
  enqueue(*unit, 1);
  EXPECT_TRUE(logLines.has(TLMLogLevel::Warning,
                           "Channel G disabled in log discarding mode, discard this log."));
  EXPECT_THAT(journal, ::testing::IsSupersetOf({"d: willSend G s0", "d: fail G s0 100"}));
  ASSERT_FALSE(delegate->errors.empty());
  EXPECT_EQ(delegate->errors.back(), base::Error("com.Zodoradud.DarAveved.ErrorDomain", 100,
                                                 "Canceled, connection paused with log deletion."));
  EXPECT_EQ(stored("G"), 0u);

  unit->setEnabled(true, false);
  enqueue(*unit, 1);
  EXPECT_FALSE(unit->discardLogs());
  EXPECT_EQ(stored("G"), 1u);
}

TEST_F(ChannelUnitTest, PausedTargetKeysAreSkippedUntilResumed) {
  auto unit = makeUnit();
  unit->pauseSendingLogsWithToken("keyA-secret");
  auto paused = csLog("pausedEvent", "o:keyA");
  paused->addTransmissionTargetToken("keyA-secret");
  unit->enqueueItem(paused, 1);
  unit->enqueueItem(plainLog("plain"), 1);
  queue->runUntilIdle();
  queue->advance(3s);
  ASSERT_EQ(ingestion->sentCount(), 1u);
  EXPECT_THAT(sids(ingestion->sent()[0].logs), ElementsAre("plain"));
  EXPECT_TRUE(logLines.has(TLMLogLevel::Debug, "Pause channel for target key keyA."));

  unit->resumeSendingLogsWithToken("keyA-secret");
  queue->runUntilIdle();
  EXPECT_EQ(unit->itemsCount(), 2u);  // every stored log, in flight or not
  queue->advance(3s);
  ASSERT_EQ(ingestion->sentCount(), 2u);
  EXPECT_THAT(sids(ingestion->sent()[1].logs), ElementsAre("pausedEvent"));
}

TEST_F(ChannelUnitTest, TokenWithoutTargetKeyChangesNothing) {
  auto unit = makeUnit();
  unit->pauseSendingLogsWithToken("-no-key");
  unit->resumeSendingLogsWithToken("");
  queue->runUntilIdle();
  EXPECT_TRUE(unit->pausedTargetKeys().empty());
  EXPECT_TRUE(logLines.contains("has no target key"));
}

TEST_F(ChannelUnitTest, PayloadIsLoggedOnlyAtDebugLevelOrBelow) {
  for (const auto level : {TLMLogLevel::Debug, TLMLogLevel::Warning}) {
    LogLines lines;
    TLMLogger::setCurrentLogLevel(level);
    ingestion = std::make_shared<FakeIngestion>();
    auto unit = makeUnit(0);
    enqueue(*unit, 1);
    ASSERT_EQ(ingestion->sentCount(), 1u);
    const std::string prefix =
        "Sending 1/1 log, group Id: G, batch Id: " + ingestion->sent()[0].batchId +
        ", session Id: s0, payload:\n{";
    EXPECT_EQ(lines.contains(prefix), level == TLMLogLevel::Debug);
  }
}

TEST_F(ChannelUnitTest, ZeroBatchSizeDoesNotSpinWhenFlushing) {
  auto unit = makeUnit(0, 0, 3);
  enqueue(*unit, 1);
  EXPECT_EQ(ingestion->sentCount(), 0u);
  EXPECT_EQ(stored("G"), 1u);
}

TEST_F(ChannelUnitTest, AnswersFromAnotherThreadAreHandledOnTheQueue) {
  auto serial = std::make_shared<dispatch::SerialQueue>("channel.test");
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, storage, TLMChannelUnitConfiguration("G", 0), serial, environment());
  unit->addDelegate(delegate);
  unit->enqueueItem(plainLog("s0"), 1);
  ASSERT_TRUE(serial->sync([] {}));
  ASSERT_EQ(ingestion->sentCount(), 1u);

  std::thread transport([&] { ingestion->answer(0, 200); });
  transport.join();
  std::size_t left = 1;
  ASSERT_TRUE(serial->sync([&] { left = stored("G") + unit->pendingBatchIds().size(); }));
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace tlm::channeltest
