// Capture of uncaught C++ exceptions (handler list, throw records, the
// terminate handler and the wrapper exception) and the forwarding of
// exceptions the application reports. Paths that end the process run in
// death tests (child processes).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "support/scoped_app_identity.h"
#include "support/temp_dir.h"
#include "telemetry/crashes/crashes_fixture.h"

namespace tlm::testing {
namespace {

using ::testing::ElementsAre;

// Does nothing; it only gives the manager an entry to count, so that it installs its terminate
// handler and records throws.
void noopHandler(const TLMCXXExceptionInfoRecord*) {}
// Used only for its address, as a terminate handler that is not the manager's; it aborts if it is
// ever called.
void otherTerminate() {
  std::abort();
}

// The return address of this function's caller, taken before it throws.
void* throwerCaller = nullptr;

// Set by the tests; read where the compiler cannot see it.
volatile bool shouldThrow = true;

// noinline keeps this function in its own frame, so the address taken here is the one the throw
// record shows after the throw entry and this frame.
__attribute__((noinline)) int throwRuntimeError() {
  throwerCaller = __builtin_return_address(0);
  if (shouldThrow) throw std::runtime_error("boom");
  return 0;
}

// Handlers are counted, so adding one function twice needs two removals. The terminate handler is
// checked only when no handler was registered before the test, because otherwise the manager's was
// already installed.
TEST(CXXExceptionHandlerManagerTest, TheLastRemovalRestoresThePreviousTerminateHandler) {
  const std::terminate_handler before = std::get_terminate();
  const std::size_t count =
      TLMCrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler();
  TLMCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(&noopHandler);
  TLMCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(&noopHandler);
  EXPECT_EQ(TLMCrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler(), count + 2);
  if (count == 0) {
    EXPECT_NE(std::get_terminate(), before);
  }

  TLMCrashesUncaughtCXXExceptionHandlerManager::removeCXXExceptionHandler(&noopHandler);
  TLMCrashesUncaughtCXXExceptionHandlerManager::removeCXXExceptionHandler(&noopHandler);
  EXPECT_EQ(TLMCrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler(), count);
  if (count == 0) {
    EXPECT_EQ(std::get_terminate(), before);
    EXPECT_FALSE(TLMCrashesUncaughtCXXExceptionHandlerManager::isRecordingThrows());
  }
}

// When another terminate handler has replaced the manager's, removing the last handler leaves that
// other handler in place instead of restoring the earlier one.
TEST(CXXExceptionHandlerManagerTest, ATerminateHandlerInstalledOverOursStays) {
  const std::terminate_handler before = std::get_terminate();
  TLMCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(&noopHandler);
  const std::terminate_handler ours = std::get_terminate();
  std::set_terminate(&otherTerminate);
  TLMCrashesUncaughtCXXExceptionHandlerManager::removeCXXExceptionHandler(&noopHandler);
  EXPECT_EQ(std::get_terminate(), &otherTerminate);

  // The manager still counts its handler as installed under the other one.
  // Put ours back on top and let the manager take it away, so the process is
  // left as the test found it.
  std::set_terminate(ours);
  TLMCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(&noopHandler);
  TLMCrashesUncaughtCXXExceptionHandlerManager::removeCXXExceptionHandler(&noopHandler);
  EXPECT_EQ(std::get_terminate(), before);
}

// The record outlives both the catch and the removal of the handler, and its exception field holds
// the address of the object that was caught.
TEST(CXXThrowRecordTest, AThrowRecordsTheStackFromTheThrower) {
  TLMCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(&noopHandler);
  const void* thrown = nullptr;
  try {
    throwRuntimeError();
  } catch (const std::runtime_error& error) {
    thrown = &error;
  }
  TLMCrashesUncaughtCXXExceptionHandlerManager::removeCXXExceptionHandler(&noopHandler);

  const TLMCXXThrowRecord* record =
      TLMCrashesUncaughtCXXExceptionHandlerManager::currentThrowRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->exception, thrown);
  // The throw entry, the thrower, then the thrower's caller.
  ASSERT_GE(record->frameCount, 3);
  EXPECT_EQ(record->frames[2], reinterpret_cast<std::uintptr_t>(throwerCaller));
}

// The name is demangled when it can be and otherwise kept as it stands; a null reason or a null
// name becomes an empty string; the frames are copied in order.
TEST(CXXExceptionWrapperTest, NameReasonAndStackComeFromTheRecord) {
  const std::uint64_t frames[] = {0x1000, 0x2000};
  // typeid(...).name() gives the mangled form here, which the wrapper turns into
  // "std::out_of_range".
  const TLMCXXExceptionInfoRecord demangled{nullptr, typeid(std::out_of_range).name(), "index 9", 2,
                                            frames};
  const TLMCrashesCXXExceptionWrapperException wrapper(&demangled);
  EXPECT_EQ(wrapper.name(), "std::out_of_range");
  EXPECT_EQ(wrapper.reason(), "index 9");
  EXPECT_THAT(wrapper.callStackReturnAddresses(), ElementsAre(0x1000u, 0x2000u));

  const TLMCXXExceptionInfoRecord raw{nullptr, "not a mangled name", nullptr, 0, nullptr};
  EXPECT_EQ(TLMCrashesCXXExceptionWrapperException(&raw).name(), "not a mangled name");
  EXPECT_EQ(TLMCrashesCXXExceptionWrapperException(&raw).reason(), "");
  const TLMCXXExceptionInfoRecord none{nullptr, nullptr, nullptr, 0, nullptr};
  EXPECT_EQ(TLMCrashesCXXExceptionWrapperException(&none).name(), "");
}

// An exception escaping a noexcept function ends in std::terminate.
template <class Thrown>
void escape(Thrown thrown) noexcept {  // NOLINT(bugprone-exception-escape): what is tested
  // The lambda throws a copy of the value out of a noexcept function, so the runtime calls
  // std::terminate instead of unwinding further.
  [](Thrown value) { throw value; }(thrown);
}

// Installs what the crash service installs at configuration: the fake
// reporter's uncaught-exception handler and the service's C++ handler.
void armAsTheService() {
  platform::setUncaughtExceptionHandler(&FakeCrashReporter::uncaughtExceptionHandler);
  TLMCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(
      &TLMCrashesExceptionRouting::uncaughtCXXExceptionHandler);
}

class CXXExceptionCaptureDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In the child, terminate passes the exception to the routing handler and then to the fake
// reporter, which prints the name, the message and the frame count; the pattern needs at least one
// frame.
TEST_F(CXXExceptionCaptureDeathTest, AnEscapingExceptionReachesTheReporterWithItsThrowStack) {
  EXPECT_DEATH(
      {
        armAsTheService();
        // NOLINTNEXTLINE(bugprone-exception-escape): what is tested
        []() noexcept { throwRuntimeError(); }();
      },
      "uncaught exception: std::runtime_error: boom \\([1-9][0-9]* frames\\)");
}

// Each EXPECT_DEATH runs in its own child, so arming is repeated. An int has no message, which
// leaves two spaces in the line; a std::string or a C string gives its text.
TEST_F(CXXExceptionCaptureDeathTest, EachKindOfThrownValueGivesItsNameAndMessage) {
  EXPECT_DEATH(
      {
        armAsTheService();
        escape(7);
      },
      "uncaught exception: int:  \\(");
  EXPECT_DEATH(
      {
        armAsTheService();
        escape(std::string("text"));
      },
      "uncaught exception: std::__cxx11::basic_string<.*>: text \\(");
  EXPECT_DEATH(
      {
        armAsTheService();
        escape("c text");
      },
      "uncaught exception: char const\\*: c text \\(");
}

// Only the C++ handler is added, with no uncaught-exception handler set, and the child still ends;
// any output is accepted.
TEST_F(CXXExceptionCaptureDeathTest, WithoutAnUncaughtExceptionHandlerTheProcessStillEnds) {
  EXPECT_DEATH(
      {
        TLMCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(
            &TLMCrashesExceptionRouting::uncaughtCXXExceptionHandler);
        escape(std::logic_error("no reporter"));
      },
      "");
}

// ---- application forwarding

class ApplicationForwarderTest : public CrashesFixture {
 protected:
  // The switch goes into a copy of the test identity, which is then made the shared identity for
  // the process.
  void withSwitch(bool enabled) {
    auto identity = support::testAppIdentity();
    identity.switches.emplace(std::string(TLMApplicationForwarder::kEnabledKey), enabled);
    platform::AppIdentity::setSharedForTesting(identity);
  }
  // ASSERT inside a helper only returns from the helper, so the test goes on even if storing the
  // default failed.
  void crashOnExceptions() {
    ASSERT_TRUE(sdk.defaults().set(TLMApplicationForwarder::kCrashOnExceptionsKey, true).ok());
  }
  // Static so that its address can be passed to sendEvent.
  static void throwingEvent() { throw std::logic_error("bad event"); }
};

// A false switch stops registration even though crash-on-exceptions is set, so the exception
// reaches the caller unchanged.
TEST_F(ApplicationForwarderTest, AFalseInformationSwitchReplacesNothing) {
  withSwitch(false);
  crashOnExceptions();
  TLMApplicationForwarder::registerForwarding(&TLMCrashes::applicationDidReportException);
  EXPECT_THROW(TLMApplicationExceptionEntries::sendEvent(&throwingEvent), std::logic_error);
  EXPECT_TRUE(logs.has(TLMLogLevel::Debug,
                       "Application forwarder for info.plist key "
                       "'DarAvevedApplicationForwarderEnabled' disabled. It won't use swizzling.",
                       kTLMCrashesLogTag));
}

// Neither the switch nor the default is set: nothing is replaced, the exception passes through,
// and the info line explains why.
TEST_F(ApplicationForwarderTest, WithoutTheUserDefaultNothingIsReplaced) {
  TLMApplicationForwarder::registerForwarding(&TLMCrashes::applicationDidReportException);
  EXPECT_THROW(TLMApplicationExceptionEntries::sendEvent(&throwingEvent), std::logic_error);
  EXPECT_TRUE(logs.has(TLMLogLevel::Info,
                       "Catching uncaught exceptions thrown on the main thread disabled. Set "
                       "`NSApplicationCrashOnExceptions` flag",
                       kTLMCrashesLogTag));
}

// Both entries are replaced, and each replacement is logged exactly once; the exception is handled
// inside sendEvent, which then returns normally.
TEST_F(ApplicationForwarderTest, BothEntriesAreReplacedOnceAndEventsReturnNormally) {
  crashOnExceptions();
  debuggerAttached = true;  // the service hands nothing to the reporter then
  start();
  TLMApplicationForwarder::registerForwarding(&TLMCrashes::applicationDidReportException);

  TLMApplicationExceptionEntries::sendEvent(&throwingEvent);

  const auto messages = logs.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Selector 'reportException:' of class 'NSApplication' is swizzled."),
            1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Selector 'sendEvent:' of class 'NSApplication' is swizzled."),
            1);
  // The previous reportException ran after the service's.
  EXPECT_TRUE(logs.has(TLMLogLevel::Error, "Uncaught exception in an event handler: bad event",
                       kTLMCrashesLogTag));
}

class ApplicationForwarderDeathTest : public ApplicationForwarderTest {
 protected:
  // Threadsafe style is needed for the same reason as in the service death tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  support::DeathTestTempDirs deathTestDirs_;
};

// With the reporter armed, the exception from the event ends the child with the reporter's line,
// naming the logic_error and its message.
TEST_F(ApplicationForwarderDeathTest, AnEventExceptionReachesTheReporter) {
  crashOnExceptions();
  start();
  EXPECT_DEATH(TLMApplicationExceptionEntries::sendEvent(&throwingEvent),
               "uncaught exception: std::logic_error: bad event \\([1-9][0-9]* frames\\)");
}

}  // namespace
}  // namespace tlm::testing
