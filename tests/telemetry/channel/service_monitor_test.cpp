#include "telemetry/channel/service_monitor.h"

#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "channel_fixtures.h"
#include "dispatch/serial_queue.h"
#include "support/temp_dir.h"
#include "telemetry/channel/channel_unit_default.h"

namespace tlm::channeltest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ServiceMonitorTest, WorkHandedOverRunsOnceTheThreadHoldsNoServiceMonitor) {
  TLMServiceMonitor first;
  TLMServiceMonitor second;
  std::vector<std::string> ran;
  TLMServiceMonitor::afterUnlocked([&] { ran.push_back("free"); });
  EXPECT_THAT(ran, ElementsAre("free"));
  ran.clear();
  {
    std::lock_guard outer(first);
    {
      std::lock_guard again(first);
      std::lock_guard other(second);
      EXPECT_TRUE(TLMServiceMonitor::heldByThisThread());
      TLMServiceMonitor::afterUnlocked([&] {
        ran.push_back("a");
        // Work that takes a monitor and hands over more runs that last.
        std::lock_guard inner(second);
        TLMServiceMonitor::afterUnlocked([&] { ran.push_back("c"); });
      });
      TLMServiceMonitor::afterUnlocked([&] { ran.push_back("b"); });
    }
    EXPECT_THAT(ran, IsEmpty());
  }
  EXPECT_FALSE(TLMServiceMonitor::heldByThisThread());
  EXPECT_THAT(ran, ElementsAre("a", "b", "c"));
}

class ServiceMonitorDeathTest : public ChannelTest {
 protected:
  support::DeathTestTempDirs deathTestDirs_;
};

// A thread that holds a service monitor and enqueues off the unit's queue
// could wait for room that only the queue makes, while the queue waits for
// that monitor in a delegate: a debug build stops it at the call.
TEST_F(ServiceMonitorDeathTest, AThreadThatHoldsAServiceMonitorAndWouldWaitEndsTheProcess) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is in debug builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A queue of its own thread: the test's thread is off the queue.
  auto serial = std::make_shared<dispatch::SerialQueue>("channel.test");
  auto unit = std::make_shared<TLMChannelUnitDefault>(
      ingestion, storage, TLMChannelUnitConfiguration("G", 1, 3, 50, 3), serial, environment());
  unit->pauseWithIdentifyingObject(unit);
  TLMServiceMonitor monitor;
  // Released first, the same call passes.
  { std::lock_guard lock(monitor); }
  unit->enqueueItem(plainLog("free"), 1);
  serial->sync([] {});
  EXPECT_EQ(stored("G"), 1u);
  EXPECT_DEATH(
      {
        std::lock_guard lock(monitor);
        unit->enqueueItem(plainLog("held"), 1);
      },
      "enqueueItem: a thread that holds a service monitor would wait for a channel");
#endif
}

}  // namespace
}  // namespace tlm::channeltest
