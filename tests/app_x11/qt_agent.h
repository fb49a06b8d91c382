#pragma once

// The agent built in this process on the X session's display and shown
// through the Qt backend, in a home of its own, as the program would run it.
// Include it before x_desktop.h: Xlib's macros break the Qt headers.

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/composition.h"
#include "dispatch/main_loop.h"
#include "platform/defaults/user_defaults.h"
#include "support/loaded_machine.h"
#include "support/scoped_app_identity.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "telemetry/analytics/fake/recording_analytics_backend.h"
#include "telemetry/sdk/daraveved.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/qt/qt_loop_host.h"

namespace wendrix::qt_agent {

// Runs Qt's loop (and the main loop inside it) until `done` holds or
// `limit` passes.
inline bool processUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = support::kLoadedMachine) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Seconds from `act` until `done` holds and what it left queued ran (the
// deferred deletions too, which processEvents alone never runs); none when
// `done` did not hold within `limit`.
inline std::optional<double> secondsUntil(const std::function<void()>& act,
                                          const std::function<bool()>& done,
                                          std::chrono::milliseconds limit) {
  QElapsedTimer timer;
  timer.start();
  act();
  if (!processUntil(done, limit)) return std::nullopt;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// A home with the XDG folders, made before anything reads them.
struct Home {
  explicit Home(std::string_view prefix) : dir(prefix) {
    for (const char* sub : {"config", "data/applications", "cache", "runtime"})
      std::filesystem::create_directories(dir.path() / sub);
    ::chmod((dir.path() / "runtime").c_str(), 0700);
  }
  std::filesystem::path operator/(const char* sub) const { return dir.path() / sub; }
  support::TempDir dir;
};

// The process-wide objects the agent and the tests set up, put back.
struct ProcessState {
  ProcessState() { platform::UserDefaults::setSharedForTesting(); }
  ~ProcessState() {
    tlm::TLMDarAveved::setSharedForTesting();
    platform::UserDefaults::setSharedForTesting();
  }
};

// Qt on `display` in the home; `start` makes the agent and its Qt backend
// (desktop entries written before it are found).
class QtAgent {
 public:
  QtAgent(const std::string& display, std::string_view name)
      : home_(name),
        environment_{{"DISPLAY", display},
                     {"QT_QPA_PLATFORM", "xcb"},
                     {"XDG_CONFIG_HOME", (home_ / "config").string()},
                     {"XDG_DATA_HOME", (home_ / "data").string()},
                     {"XDG_CACHE_HOME", (home_ / "cache").string()},
                     {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
                     {"XDG_CONFIG_DIRS", "/nonexistent"},
                     {"XDG_CURRENT_DESKTOP", ""}},
        display_(display) {}

  // Empty on success, else why the agent was not made.
  std::string start() {
    qtApp_ = std::make_unique<QApplication>(argc_, argv_);
    auto loop = dispatch::MainLoop::create();
    if (!loop.ok()) return loop.error().description;
    loop_ = std::move(loop).value();
    host_ = std::make_unique<toolkit::qt::QtLoopHost>(*loop_);
    application_ = std::make_unique<toolkit::Application>(
        *loop_, toolkit::Application::Options{
                    {{"CFBundleName", "Wendrix Test"}}, {{"Menu Icon", WENDRIX_MENU_ICON}}, {}});
    AgentOptions options;
    options.display = display_;
    options.identity = support::testAppIdentity();
    options.appSecret = "11111111-2222-3333-4444-555555555555";
    auto agent = Agent::make(*loop_, *application_, options);
    if (!agent.ok()) return agent.error().description;
    agent_ = std::move(agent).value();
    backend_ = std::make_unique<toolkit::qt::QtBackend>(*application_);
    agent_->finishLaunching();
    return {};
  }
  ~QtAgent() {
    backend_.reset();
    agent_.reset();
    application_.reset();
    host_.reset();
    loop_.reset();
    qtApp_.reset();
  }

  const Home& home() const { return home_; }
  Agent& agent() const { return *agent_; }
  toolkit::qt::QtBackend& backend() const { return *backend_; }
  const tlm::ScopedRecordingAnalytics& analytics() const { return analytics_; }

 private:
  Home home_;
  support::ScopedEnvironment environment_;
  support::ScopedAppIdentity identity_;
  ProcessState state_;
  tlm::ScopedRecordingAnalytics analytics_;
  std::string display_;
  int argc_ = 1;
  char name_[13] = "test_app_x11";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> qtApp_;
  std::unique_ptr<dispatch::MainLoop> loop_;
  std::unique_ptr<toolkit::qt::QtLoopHost> host_;
  std::unique_ptr<toolkit::Application> application_;
  std::unique_ptr<Agent> agent_;
  std::unique_ptr<toolkit::qt::QtBackend> backend_;
};

}  // namespace wendrix::qt_agent
