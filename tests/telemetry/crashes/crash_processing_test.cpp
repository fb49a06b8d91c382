// Processing of the previous run's reports: listing, decoding, the
// delegate's filter, user confirmation, attachments and manual processing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "telemetry/crashes/crashes_fixture.h"

namespace tlm::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds helpers over what the "Crashes" unit received. sentTypes renders each item as type/flags;
// for example, "appleError/2" is a crash log enqueued with flags 2.
class CrashProcessingTest : public CrashesFixture {
 protected:
  // Runs the processing scheduled one second after start.
  void process() { processingQueue->advance(std::chrono::seconds(1)); }

  // Returns the list by value, so each call reflects everything enqueued up to that point.
  std::vector<FakeChannelUnit::Enqueued> sent() const { return unit("Crashes")->enqueued(); }
  std::vector<std::string> sentTypes() const {
    std::vector<std::string> types;
    for (const auto& item : sent())
      types.push_back(item.log->type.value_or("?") + "/" + std::to_string(item.flags));
    return types;
  }
};

TEST_F(CrashProcessingTest, OnlyNonEmptyRegularFilesWithoutReservedSuffixesAreReports) {
  const auto service = makeService();
  // An empty report file does not count as a report.
  storeReport("736250000", reportBytes());
  storeReport("736250001", {});
  // Every name with a reserved suffix is skipped, as is the folder below. e.tlcrash is kept, and
  // the expected list shows report names in order.
  for (const char* name :
       {"x.DS_Store", "TLCrashes.analyzer", "a.plist", "b.data", "c.meta", "d.desc", "e.tlcrash"})
    writeFile(crashesDir() / name, "content");
  std::filesystem::create_directories(crashesDir() / "folder");

  std::vector<std::string> names;
  for (const auto& path : service->processing().persistedCrashReports())
    names.push_back(path.filename().string());
  EXPECT_THAT(names, ElementsAre("736250000", "e.tlcrash"));
}

TEST_F(CrashProcessingTest, StoredReportsAreSentOneSecondAfterStartAndDeleted) {
  storeReport("736250000", reportBytes());
  // The attachment exists before processing so the test can check afterwards that it was given the
  // crash log's errorId.
  auto attachment = TLMErrorAttachmentLog::attachmentWithText("log text", "log.txt");
  const auto service = restart();
  TLMCrashesDelegate delegate;
  delegate.attachmentsWithCrashes = [&](TLMCrashes&, const std::shared_ptr<TLMErrorReport>&) {
    return TLMErrorAttachments{attachment};
  };
  service->callbacks().setDelegate(delegate);

  // Nothing goes out before the one-second delay has passed.
  EXPECT_THAT(sent(), IsEmpty());
  process();

  // The crash log is enqueued with flags 2 and its attachment with flags 1.
  EXPECT_THAT(sentTypes(), ElementsAre("appleError/2", "errorAttachment/1"));
  const auto crashLog = std::dynamic_pointer_cast<TLMAppleErrorLog>(sent()[0].log);
  ASSERT_TRUE(crashLog);
  EXPECT_EQ(crashLog->errorId, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  EXPECT_EQ(attachment->errorId, crashLog->errorId);
  // After sending, the file, the in-memory crash file list and the unprocessed reports are all
  // empty.
  EXPECT_THAT(namesIn(crashesDir()), IsEmpty());
  EXPECT_THAT(service->processing().crashFiles(), IsEmpty());
  EXPECT_THAT(service->processing().unprocessedCrashReports(), IsEmpty());
}

// A report goes once its log is stored or refused for good; a log the unit
// keeps (the store cannot take it yet) or drops for want of a ready
// ingestion leaves it for the next start, which stores the log once by the
// report's key.
TEST_F(CrashProcessingTest, AReportGoesOnlyOnceItsLogIsStoredOrRefusedForGood) {
  // Each pair is the outcome the fake unit reports, with nullopt meaning no answer, and whether
  // the report file should still be on disk afterwards.
  const std::vector<std::pair<std::optional<TLMLogOutcome>, bool>> cases = {
      {TLMLogOutcome::stored, false},
      {TLMLogOutcome::alreadyStored, false},
      {TLMLogOutcome::refused, false},
      {TLMLogOutcome::ingestionNotReady, true},
      {std::nullopt, true}};
  for (const auto& [outcome, kept] : cases) {
    storeReport("736250000", reportBytes());
    const auto service = restart();
    unit("Crashes")->answerWith(outcome);
    process();
    ASSERT_FALSE(sent().empty());
    // The key is "crash-report:" plus the incident id, so a report sent again at the next start is
    // stored only once.
    EXPECT_EQ(sent()[0].log->storeOnceKey, "crash-report:6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    // The outcome is printed as its integer, or -1 for no answer, to name the failing case.
    EXPECT_EQ(namesIn(crashesDir()).empty(), !kept) << (outcome ? static_cast<int>(*outcome) : -1);
    // The folder is emptied so the next pass starts with exactly one report.
    std::filesystem::remove_all(crashesDir());
  }
}

TEST_F(CrashProcessingTest, TheCrashLogCarriesTheSessionAndUserOfTheCrashTime) {
  // 2023-11-14T22:13:20Z is the report's time; the session and user ids of
  // that time come from the histories of the crashed run.
  dispatch::VirtualClock crashRun(dispatch::WallTime(std::chrono::seconds(1700000000 - 60)));
  // The no-op deleter lets the context share the fixture's settings without taking ownership of
  // them.
  auto session = std::make_shared<TLMSessionContext>(
      std::shared_ptr<TLMDarAvevedUserDefaults>(&sdk.settings(), [](auto*) {}), crashRun);
  session->setSessionId("crashed-session");
  auto users = std::make_shared<TLMUserIdContext>(
      std::shared_ptr<TLMDarAvevedUserDefaults>(&sdk.settings(), [](auto*) {}), crashRun);
  users->setUserId("alice");
  TLMSessionContext::setSharedForTesting();
  TLMUserIdContext::setSharedForTesting();
  storeReport("736250000", reportBytes());
  start();
  // A session set after start must not be the one the crash log carries; the log must still show
  // crashed-session.
  TLMSessionContext::sharedInstance()->setSessionId("current-session");

  process();

  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].log->sid, "crashed-session");
  EXPECT_EQ(sent()[0].log->userId, "alice");
  // The histories are trimmed once the reports are dealt with.
  EXPECT_EQ(TLMSessionContext::sharedInstance()->sessionHistory().size(), 1u);
}

TEST_F(CrashProcessingTest, ADelegateThatRefusesEveryReportDropsThemAll) {
  // Process ids 4242 and 4343 tell the reports apart. The wrapper exception saved for 4343 must be
  // deleted along with its refused report, which is checked at 853.
  storeReport("736250000", reportBytes(4242, 0x01));
  storeReport("736250001", reportBytes(4343, 0x02));
  TLMWrapperException wrapper;
  wrapper.processId = 4343;
  TLMWrapperExceptionManager::saveWrapperException(wrapper);
  const auto service = start();
  std::vector<std::string> asked;
  TLMCrashesDelegate delegate;
  delegate.shouldProcessErrorReport = [&](TLMCrashes&,
                                          const std::shared_ptr<TLMErrorReport>& report) {
    // The delegate is asked once for each report, in file order, and the order is recorded here.
    asked.push_back(std::to_string(report->appProcessIdentifier()));
    return false;
  };
  service->callbacks().setDelegate(delegate);

  process();

  EXPECT_THAT(asked, ElementsAre("4242", "4343"));
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_THAT(namesIn(crashesDir()), IsEmpty());
  EXPECT_THAT(namesIn(dataDir() / "crasheswrapperexceptions"), IsEmpty());
  EXPECT_THAT(service->processing().crashFiles(), IsEmpty());
}

// Each case holds the answer given, the expected sentTypes, whether the report file stays, and the
// expected stored alwaysSend.
struct ConfirmationCase {
  const char* name;
  TLMUserConfirmation answer;
  std::vector<std::string> sent;
  bool filesLeft;
  bool alwaysStored;
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const ConfirmationCase& c, std::ostream* os) {
  *os << c.name;
}

class UserConfirmationTest : public CrashProcessingTest,
                             public ::testing::WithParamInterface<ConfirmationCase> {};

TEST_P(UserConfirmationTest, NothingIsSentBeforeTheAnswer) {
  const auto& c = GetParam();
  storeReport("736250000", reportBytes());
  const auto service = start();
  std::vector<std::size_t> asked;
  // A handler returning true keeps the reports waiting for notifyWithUserConfirmation; asked
  // records the batch size once.
  service->userConfirmation().setHandler(
      [&](const std::vector<std::shared_ptr<TLMErrorReport>>& reports) {
        asked.push_back(reports.size());
        return true;
      });

  process();
  EXPECT_THAT(asked, ElementsAre(1u));
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(namesIn(crashesDir()).size(), 1u);

  service->processing().notifyWithUserConfirmation(c.answer);
  EXPECT_EQ(sentTypes(), c.sent);
  EXPECT_EQ(!namesIn(crashesDir()).empty(), c.filesLeft);
  EXPECT_EQ(service->userConfirmation().alwaysSend(), c.alwaysStored);
}

// DontSend deletes without sending, Send sends once, and Always also stores alwaysSend.
INSTANTIATE_TEST_SUITE_P(
    Answers, UserConfirmationTest,
    ::testing::Values(
        ConfirmationCase{"DontSend", TLMUserConfirmation::DontSend, {}, false, false},
        ConfirmationCase{"Send", TLMUserConfirmation::Send, {"appleError/2"}, false, false},
        ConfirmationCase{"Always", TLMUserConfirmation::Always, {"appleError/2"}, false, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(CrashProcessingTest, AfterAlwaysLaterRunsSendWithoutAsking) {
  // A stored true under this key skips the handler on later runs.
  sdk.settings().setObject(true, "CrashesUserConfirmation");
  storeReport("736250000", reportBytes());
  const auto service = start();
  bool asked = false;
  // The assignment inside return records that the handler was reached.
  service->userConfirmation().setHandler([&](const auto&) { return asked = true; });
  process();
  EXPECT_FALSE(asked);
  EXPECT_THAT(sentTypes(), ElementsAre("appleError/2"));
}

// A main queue other threads may post to, pumped by the test's thread.
class LockedQueue : public dispatch::Queue {
 public:
  void async(dispatch::Task task) override {
    // The lock is needed because the processing thread posts while the test thread drains.
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The delay is ignored, so a timed task runs at the next runPending like any posted task.
  dispatch::TimerHandle after(dispatch::Duration, dispatch::Task task) override {
    auto [handle, guarded] = dispatch::TimerHandle::wrap(std::move(task));
    async(std::move(guarded));
    return handle;
  }
  const dispatch::Clock& clock() const override { return clock_; }
  void runPending() {
    std::vector<dispatch::Task> tasks;
    {
      std::lock_guard lock(mutex_);
      // Tasks are swapped out under the lock and run outside it, so a task that posts again does
      // not deadlock; what it posts runs on the next pump.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks)
      task();
  }

 private:
  std::mutex mutex_;
  std::vector<dispatch::Task> tasks_;
  dispatch::VirtualClock clock_;
};

TEST_F(CrashProcessingTest, TheHandlerIsAskedOnTheMainQueueFromAnotherThread) {
  // With onMainThread false and this queue as the main queue, the question must reach the handler
  // through the queue drained by the test thread.
  onMainThread = false;
  auto main = std::make_shared<LockedQueue>();
  mainQueueForService = main;
  storeReport("736250000", reportBytes());
  const auto service = start();
  std::thread::id askedOn;
  service->userConfirmation().setHandler([&](const auto&) {
    askedOn = std::this_thread::get_id();
    return false;
  });
  // The processing runs on its own thread; the main queue is pumped here.
  std::atomic<bool> processed = false;
  std::thread processing([&] {
    process();
    processed = true;
  });
  // The handler runs inside runPending on this thread, which is what the check at 962 relies on.
  while (!processed)
    main->runPending();
  processing.join();
  EXPECT_EQ(askedOn, std::this_thread::get_id());
  // The handler returned false, so the report is sent without waiting for an answer.
  EXPECT_THAT(sentTypes(), ElementsAre("appleError/2"));
}

TEST_F(CrashProcessingTest, AnAnswerWithoutAQuestionIsAUsageError) {
  const auto service = makeService();
  // Answering when no question is pending only logs a usage error.
  service->processing().notifyWithUserConfirmation(TLMUserConfirmation::Send);
  EXPECT_TRUE(logs.has(TLMLogLevel::Error,
                       "Incorrect usage of notifyWithUserConfirmation:", kTLMCrashesLogTag));
}

// Each case holds the body size, an optional content type, whether it is sent, and the error
// expected in the log, if any.
struct AttachmentCase {
  const char* name;
  std::size_t size;
  std::optional<std::string> contentType;
  bool sent;
  const char* message;
};

void PrintTo(const AttachmentCase& c, std::ostream* os) {
  *os << c.name;
}

class AttachmentLimitTest : public CrashProcessingTest,
                            public ::testing::WithParamInterface<AttachmentCase> {};

TEST_P(AttachmentLimitTest, OnlyCompleteAttachmentsUpToSevenMebibytesAreSent) {
  const auto& c = GetParam();
  const auto service = start();
  // The body is c.size bytes, each set to 0x5A.
  auto attachment = TLMErrorAttachmentLog::attachmentWithBinary(base::Bytes(c.size, 0x5A),
                                                                "dump.bin", c.contentType);
  service->processing().sendErrorAttachments({attachment}, "INCIDENT");
  EXPECT_EQ(sent().size(), c.sent ? 1u : 0u);
  if (c.message) {
    EXPECT_TRUE(logs.has(TLMLogLevel::Error, c.message, kTLMCrashesLogTag));
  }
}

// 7340032 = 7 × 1048576 is the largest size sent. One byte more is discarded with the logged size,
// and an attachment without a content type is refused as incomplete.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AttachmentLimitTest,
    ::testing::Values(
        AttachmentCase{"AtTheLimit", 7340032, "application/octet-stream", true, nullptr},
        AttachmentCase{"AboveTheLimit", 7340033, "application/octet-stream", false,
                       "Discarding attachment with size above 7340032 bytes: size=7340033, "
                       "fileName=dump.bin."},
        AttachmentCase{"NoContentType", 10, std::nullopt, false,
                       "Not all required fields are present"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(CrashProcessingTest, APendingReportThatCrashedTheDecoderIsPurgedUndecoded) {
  // An empty analyzer file with a pending report marks that report as the one that crashed the
  // decoder, so it is purged once without being decoded.
  writeFile(crashesDir() / "TLCrashes.analyzer", "");
  pendingReport = reportBytes();
  const auto service = start();
  EXPECT_EQ(reporter->purgeCount(), 1);
  EXPECT_THAT(namesIn(crashesDir()), IsEmpty());
  EXPECT_EQ(service->pendingReport().lastSessionCrashReport(), nullptr);
  EXPECT_TRUE(logs.has(TLMLogLevel::Error, "Error on loading the crash report, it will be purged.",
                       kTLMCrashesLogTag));

  // The next crash is reported normally.
  restart();
  EXPECT_FALSE(reporter->hasPendingCrashReport());
  EXPECT_THAT(namesIn(crashesDir()), ElementsAre("736250400"));
}

// No room, a folder that cannot be written: the reporter keeps the report
// under another name, so that a crash of this run writes beside it, and the
// next start that can move them sends both, the older first.
TEST_F(CrashProcessingTest, AReportThatCannotBeMovedIsKeptAsideAndSentWithTheNextCrash) {
  pendingReport = reportBytes(1, 0x01);
  // When the move fails, the reporter keeps the report (keptReports), does not purge it and logs
  // an error, and the crashes folder stays empty.
  failMovingReport = true;
  start();
  EXPECT_TRUE(reporter->hasPendingCrashReport());
  EXPECT_FALSE(reporter->hadPendingReportWhenEnabled());
  EXPECT_THAT(reporter->keptReports(), ElementsAre(reportBytes(1, 0x01)));
  EXPECT_EQ(reporter->purgeCount(), 0);
  EXPECT_THAT(namesIn(crashesDir()), IsEmpty());
  EXPECT_TRUE(
      logs.has(TLMLogLevel::Error,
               "Couldn't move the crash report out of the reporter's way: ", kTLMCrashesLogTag));

  // This run crashes too; the next start can move both.
  pendingReport = reportBytes(2, 0x02);
  failMovingReport = false;
  const auto service = restart();
  EXPECT_FALSE(reporter->hasPendingCrashReport());
  // Both reports are moved in the same second, so the second name gains "-1".
  EXPECT_THAT(namesIn(crashesDir()), ElementsAre("736250400", "736250400-1"));
  ASSERT_TRUE(service->pendingReport().lastSessionCrashReport());
  // The last-session report is the newer one, process 2.
  EXPECT_EQ(service->pendingReport().lastSessionCrashReport()->appProcessIdentifier(), 2u);
  process();
  std::vector<std::int64_t> processIds;
  for (const auto& item : sent())
    processIds.push_back(
        std::dynamic_pointer_cast<TLMAppleErrorLog>(item.log)->processId.value_or(0));
  // Both are sent, the older (process 1) first.
  EXPECT_THAT(processIds, ElementsAre(1, 2));
}

TEST_F(CrashProcessingTest, AMovedReportThatCrashedTheDecoderIsDroppedAndTheOthersKept) {
  storeReport("736250000", reportBytes(1, 0x01));
  storeReport("736250001", reportBytes(2, 0x02));
  // The analyzer file names 736250001, so only that stored report is dropped. The other one stays,
  // and the pending report is moved in beside it.
  writeFile(crashesDir() / "TLCrashes.analyzer", "736250001");
  pendingReport = reportBytes(3, 0x03);
  const auto service = start();
  EXPECT_THAT(namesIn(crashesDir()), ElementsAre("736250000", "736250400"));
  EXPECT_TRUE(TLMCrashes::hasCrashedInLastSession());
  ASSERT_TRUE(service->pendingReport().lastSessionCrashReport());
  process();
  EXPECT_THAT(sentTypes(), ElementsAre("appleError/2", "appleError/2"));
}

TEST_F(CrashProcessingTest, TwoCrashesCopiedInTheSameSecondAreBothKept) {
  pendingReport = reportBytes(1, 0x01);
  start();
  pendingReport = reportBytes(2, 0x02);
  restart();
  // A second crash moved within the same second gets the "-1" name instead of overwriting the
  // first.
  EXPECT_THAT(namesIn(crashesDir()), ElementsAre("736250400", "736250400-1"));
  process();
  EXPECT_THAT(sentTypes(), ElementsAre("appleError/2", "appleError/2"));
}

TEST_F(CrashProcessingTest, ThePendingReportIsDecodedOnceAtStartAndSentFromThat) {
  pendingReport = reportBytes();
  const auto service = start();
  const auto lastSession = service->pendingReport().lastSessionCrashReport();
  ASSERT_TRUE(lastSession);
  // Processing takes the report decoded at start, not the copy on disk.
  writeFile(crashesDir() / "736250400", "tlcrash\x01 damaged");
  process();
  ASSERT_THAT(sentTypes(), ElementsAre("appleError/2"));
  const auto crashLog = std::dynamic_pointer_cast<TLMAppleErrorLog>(sent()[0].log);
  ASSERT_TRUE(crashLog);
  EXPECT_EQ(crashLog->errorId, lastSession->incidentIdentifier());
  EXPECT_FALSE(logs.has(
      TLMLogLevel::Warning,
      "Crash report found but couldn't parse it, discard the crash report: ", kTLMCrashesLogTag));
}

TEST_F(CrashProcessingTest, AStoredReportThatDoesNotDecodeStaysForTheNextStart) {
  // A stored report that cannot be decoded is not sent, stays on disk and produces a warning.
  writeFile(crashesDir() / "736250000", "tlcrash\x01 damaged");
  const auto service = start();
  process();
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_THAT(namesIn(crashesDir()), ElementsAre("736250000"));
  EXPECT_TRUE(logs.has(
      TLMLogLevel::Warning,
      "Crash report found but couldn't parse it, discard the crash report: ", kTLMCrashesLogTag));
}

TEST_F(CrashProcessingTest, AWrapperProcessesByHandKeepingTheReportsItNames) {
  storeReport("736250000", reportBytes(4242, 0x01));
  storeReport("736250001", reportBytes(4343, 0x02));
  auto service = makeService();
  // Automatic processing is turned off before start, so the scheduled processing sends nothing.
  service->processing().setAutomaticProcessingEnabled(false);
  TLMDarAveved::start("secret", {TLMCrashes::serviceClass()});
  process();
  EXPECT_THAT(sent(), IsEmpty());

  const auto reports = service->processing().unprocessedCrashReports();
  ASSERT_EQ(reports.size(), 2u);
  // Given the second report's id, the call returns false, deletes the other report's file, keeps
  // this one and sends nothing yet.
  const std::string kept = *reports[1]->incidentIdentifier();
  EXPECT_FALSE(service->processing().sendCrashReportsOrAwaitUserConfirmationForFilteredIds({kept}));
  EXPECT_THAT(namesIn(crashesDir()), ElementsAre("736250001"));
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_TRUE(logs.has(TLMLogLevel::Debug,
                       "Automatic crash processing is disabled and \"AlwaysSend\" is false.",
                       kTLMCrashesLogTag));

  // The Send answer then sends only the report that was kept.
  service->processing().notifyWithUserConfirmation(TLMUserConfirmation::Send);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<TLMAppleErrorLog>(sent()[0].log)->errorId, kept);
}

}  // namespace
}  // namespace tlm::testing
