/*
 * Checks that application hooks given to TLMAppDelegateForwarder reach its registered delegates,
 * and that a switch in the app identity turns the forwarder off. It also checks that startup
 * traces are buffered until the application picks a log level and then flushed in order. The base
 * TLMDelegateForwarder is exercised through forwardReturningValue, which passes each delegate's
 * answer on to the next delegate. The fixture resets the trace buffer before and after each test
 * and restores the shared forwarder afterwards, so traces and delegates from one test cannot reach
 * another.
 */
#include "telemetry/sdk/delegate_forwarder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/scoped_app_identity.h"
#include "support/telemetry_log_capture.h"
#include "telemetry/sdk/app_delegate_forwarder.h"
#include "telemetry/sdk/daraveved.h"

namespace tlm {
namespace {

using testing::LogCapture;
using Calls = std::vector<std::string>;

// Appends "<name> <event>" to a list shared between delegates, so one list shows the order of
// calls across all of them. applicationHandleURLs records only the first URL and throws on an
// empty list.
class RecordingApplicationDelegate final : public TLMCustomApplicationDelegate {
 public:
  RecordingApplicationDelegate(std::string name, Calls& calls)
      : name_(std::move(name)), calls_(calls) {}
  void applicationHandleURLs(const std::vector<std::string>& urls) override {
    calls_.push_back(name_ + " open " + urls.at(0));
  }
  void applicationDidBecomeActive() override { calls_.push_back(name_ + " active"); }

 private:
  std::string name_;
  Calls& calls_;
};

platform::AppIdentity identityWithForwarder(std::optional<bool> enabled) {
  auto identity = support::testAppIdentity();
  // With nullopt the switch is left out of the identity. The first test shows the forwarder is
  // enabled in that case.
  if (enabled) identity.switches[std::string(TLMAppDelegateForwarder::kEnabledKey)] = *enabled;
  return identity;
}

class DelegateForwarderTest : public ::testing::Test {
 protected:
  DelegateForwarderTest() { TLMDelegateForwarder::resetTraceBufferForTesting(); }
  ~DelegateForwarderTest() override {
    TLMDelegateForwarder::resetTraceBufferForTesting();
    TLMAppDelegateForwarder::setSharedForTesting();
  }

  LogCapture logs{TLMLogLevel::Verbose};
  Calls calls;
};

TEST_F(DelegateForwarderTest, HooksReachTheRegisteredDelegatesInOrderWhileTheyLive) {
  // Registering first twice still gives it one call per hook. Resetting second ends its calls, so
  // the forwarder does not keep it alive. removeDelegate stops first, which leaves the last hook
  // with no listener.
  TLMAppDelegateForwarder forwarder(identityWithForwarder(std::nullopt));
  auto first = std::make_shared<RecordingApplicationDelegate>("first", calls);
  auto second = std::make_shared<RecordingApplicationDelegate>("second", calls);
  forwarder.addDelegate(first);
  forwarder.addDelegate(second);
  forwarder.addDelegate(first);

  forwarder.applicationHandleURLs({"wendrix:save?name=A"});
  second.reset();
  forwarder.applicationDidBecomeActive();
  forwarder.removeDelegate(first);
  forwarder.applicationDidBecomeActive();

  EXPECT_TRUE(forwarder.isEnabled());
  EXPECT_EQ(calls, (Calls{"first open wendrix:save?name=A", "second open wendrix:save?name=A",
                          "first active"}));
}

TEST_F(DelegateForwarderTest, SwitchedOffByTheIdentityItTakesNoDelegatesAndTracesWhy) {
  // The scoped identity turns the switch off for the shared instance. It then accepts no
  // delegates, and the hook reaches no one.
  support::ScopedAppIdentity identity(identityWithForwarder(false));
  const auto forwarder = TLMAppDelegateForwarder::sharedInstance();
  EXPECT_FALSE(TLMDarAveved::isAppDelegateForwarderEnabled());
  forwarder->addDelegate(std::make_shared<RecordingApplicationDelegate>("late", calls));
  forwarder->applicationDidBecomeActive();
  EXPECT_TRUE(calls.empty());

  // The traces wait for the application's log level, then come in order.
  EXPECT_TRUE(logs.lines().empty());
  // Setting the application's log level releases the buffered traces, wrapped in start and stop
  // markers.
  TLMDarAveved::setLogLevel(TLMLogLevel::Verbose);
  EXPECT_EQ(logs.messages(),
            (Calls{"Start buffering traces.",
                   "Delegate forwarder for info.plist key 'DarAvevedAppDelegateForwarderEnabled' "
                   "disabled. It won't use swizzling.",
                   "Stop buffering traces, flushed."}));

  // Later traces are logged at once; a second flush does nothing.
  logs.clear();
  // Once flushed, a new forwarder's trace is logged at once, and flushing again adds nothing.
  TLMAppDelegateForwarder enabled(identityWithForwarder(true));
  TLMDelegateForwarder::flushTraceBuffer();
  EXPECT_EQ(logs.messages(),
            (Calls{"Delegate forwarder for info.plist key 'DarAvevedAppDelegateForwarderEnabled' "
                   "enabled. It may use swizzling."}));
}

TEST_F(DelegateForwarderTest, DisablingDropsTheDelegates) {
  TLMAppDelegateForwarder forwarder(identityWithForwarder(true));
  auto delegate = std::make_shared<RecordingApplicationDelegate>("one", calls);
  forwarder.addDelegate(delegate);
  // Disabling drops the registered delegates. Enabling again does not bring them back.
  forwarder.setEnabled(false);
  forwarder.setEnabled(true);
  forwarder.applicationDidBecomeActive();
  EXPECT_TRUE(calls.empty());
}

// A delegate kind with a call whose answer the program gave first.
class CountingDelegate : public TLMCustomDelegate {
 public:
  // The base version returns its input unchanged, so a delegate that does not override it passes
  // the current answer through.
  virtual int countWindows(int returnedValue) { return returnedValue; }
};

class CountingForwarder final : public TLMDelegateForwarder {
 public:
  int countWindows(int returnedValue) {
    // Starts from returnedValue and gives each delegate the previous delegate's answer, in
    // registration order.
    return forwardReturningValue<CountingDelegate, int>(
        returnedValue,
        [](CountingDelegate& delegate, int value) { return delegate.countWindows(value); });
  }
};

class AddingDelegate final : public CountingDelegate {
 public:
  explicit AddingDelegate(int add) : add_(add) {}
  int countWindows(int returnedValue) override {
    seen.push_back(returnedValue);
    return returnedValue + add_;
  }
  std::vector<int> seen;

 private:
  int add_;
};

TEST_F(DelegateForwarderTest, EachDelegateGetsThePreviousAnswerOfAReturnedValueCall) {
  CountingForwarder forwarder;
  EXPECT_EQ(forwarder.countWindows(3), 3);

  auto first = std::make_shared<AddingDelegate>(10);
  auto silent = std::make_shared<CountingDelegate>();
  auto second = std::make_shared<AddingDelegate>(100);
  forwarder.addDelegate(first);
  forwarder.addDelegate(silent);
  forwarder.addDelegate(second);
  // With delegates adding 10, nothing and 100, the value runs 3 to 13 to 13 to 113. So first sees
  // 3 and second sees 13.
  EXPECT_EQ(forwarder.countWindows(3), 113);
  EXPECT_EQ(first->seen, (std::vector<int>{3}));
  EXPECT_EQ(second->seen, (std::vector<int>{13}));
}

}  // namespace
}  // namespace tlm
