// The Wendrix agent of one X display, started by `wendrix [URL...]`
// (forwarder.cpp) when it finds no agent of its display to hand the URLs to:
// in the background for URLs, which it then hands over, else in its place.
// Run with URLs itself, it hands them to an agent that started meanwhile and
// exits, or becomes that agent: it shows its status item and handles the URLs
// once started.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/build_info.h"
#include "app/composition.h"
#include "app/handoff/agent_start.h"
#include "app/handoff/display_probe.h"
#include "app/telemetry_wiring.h"
#include "app/url_delivery.h"
#include "base/executable_path.h"
#include "dispatch/main_loop.h"
#include "platform/bundle/app_identity.h"
#include "platform/xconn/display_check.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/qt/qt_loop_host.h"
#include "toolkit/qt/qt_text_metrics.h"

namespace {

// An image the program ships: installed beside the program's data, else the
// source tree's.
std::string resourcePath(const std::string& file) {
  if (const auto exe = base::executablePath(); exe.ok()) {
    auto installed = exe->parent_path().parent_path() / "share" / "wendrix" / file;
    std::error_code error;
    if (std::filesystem::exists(installed, error)) return installed.string();
  }
  return std::string(WENDRIX_RESOURCE_DIR) + "/" + file;
}

constexpr const char* kUsage =
    "Usage: wendrix [URL...]\n"
    "Saves the windows of running applications as named layouts and restores them.\n"
    "Without a URL, starts the agent (its menu is in the system tray).\n"
    "\n"
    "URLs, handed to the running agent (started in the background when none runs):\n"
    "  wendrix:restore?name=NAME  restore the layout NAME\n"
    "  wendrix:hide?name=NAME     put the applications of the layout NAME away\n"
    "  wendrix:save?name=NAME     save the current windows as the layout NAME\n"
    "                             (wendrix:save names it by the date and time)\n"
    "The exit status is 0 once every URL is carried out, else 1 with the reason.\n"
    "\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n";

// The X display `display` cannot be opened: says so and what to do.
int cannotOpenDisplay(const char* display) {
  std::fputs(wendrix::unreachableDisplayMessage(display).c_str(), stderr);
  return 1;
}

// SIGTERM, SIGINT and SIGHUP end the program through the main loop, so that
// the socket is removed. Blocked before any thread starts.
int blockTerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

int runAgent(const std::vector<std::string>& urls, const wendrix::InstancePaths& paths,
             const platform::AppIdentity& identity, const char* display) {
  const int signals = blockTerminationSignals();

  int qtArgc = 1;
  char qtName[] = "wendrix";
  char* qtArgv[] = {qtName, nullptr};
  QApplication qtApp(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto loop = dispatch::MainLoop::create();
  if (!loop.ok()) {
    std::cerr << "wendrix: cannot start the main loop: " << loop.error() << "\n";
    return 1;
  }
  toolkit::qt::QtLoopHost host(*loop.value());
  toolkit::Application application(
      *loop.value(),
      {{{"CFBundleName", identity.bundleName},
        {"CFBundleIdentifier", identity.bundleIdentifier},
        {"CFBundleVersion", identity.bundleVersion},
        {"CFBundleShortVersionString", identity.shortVersion}},
       {{"Menu Icon", resourcePath("menu-icon.png")}, {"AppIcon", resourcePath("app-icon.png")}},
       std::make_shared<toolkit::qt::QtTextMetrics>()});

  wendrix::AgentOptions options;
  options.display = display;
  options.identity = identity;
  options.appSecret = WENDRIX_APP_SECRET;
  options.logUrl = WENDRIX_LOG_URL;
  // Runs once the agent is gone (declared before it): the telemetry stores
  // what the agent logged to its end, then stops its threads, before static
  // objects are destroyed.
  struct TelemetryShutdown {
    ~TelemetryShutdown() { wendrix::shutDownTelemetry(); }
  } telemetryShutdown;
  auto agent = wendrix::Agent::make(*loop.value(), application, options);
  if (!agent.ok()) return cannotOpenDisplay(display);
  toolkit::qt::QtBackend backend(application);

  wendrix::Agent* running = agent.value().get();
  auto listening = wendrix::URLServer::listen(
      *loop.value(), *loop.value(), paths.socket,
      [running](std::vector<std::string> received, wendrix::URLServer::Reply reply) {
        running->handleURLs(std::move(received), std::move(reply));
      },
      std::cerr);
  std::unique_ptr<wendrix::URLServer> server;
  if (listening.ok()) {
    server = std::move(listening.value());
  } else {
    std::cerr << "wendrix: URLs cannot reach this instance: " << listening.error().description
              << "\n";
  }
  // A quit takes no URL from its start on: a command given while the agent
  // quits goes to the next agent, which waits for this one's end.
  const auto stopServing = application.willTerminate.connect([&server] { server.reset(); });

  dispatch::WatchHandle signalWatch;
  if (signals >= 0) {
    signalWatch = loop.value()->watch(signals, dispatch::MainLoop::kReadable,
                                      [&application, signals](unsigned) {
                                        signalfd_siginfo info;
                                        while (read(signals, &info, sizeof(info)) == sizeof(info)) {
                                        }
                                        application.terminate();
                                      });
  }
  loop.value()->post([running, urls] {
    running->finishLaunching();
    running->handleURLs(urls, [](const base::Status& outcome) {
      if (!outcome) std::cerr << "wendrix: " << outcome.error().description << "\n";
    });
  });
  const int status = QApplication::exec();
  application.willTerminate.disconnect(stopServing);
  signalWatch.cancel();
  if (signals >= 0) close(signals);
  return status;
}

}  // namespace

// An exception out of main ends the program through std::terminate, as it
// should.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  // Before anything below the program runs: they read the identity.
  platform::AppIdentity::install(app::buildIdentity());
  const platform::AppIdentity identity = platform::AppIdentity::current();
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--version") {
      std::printf("%s %s (%s)\n", identity.bundleName.c_str(), identity.shortVersion.c_str(),
                  identity.bundleVersion.c_str());
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // No URL begins with a dash: a mistyped option is not handed on as one.
    if (argument.starts_with('-')) {
      std::fprintf(stderr, "wendrix: unknown option \"%s\"; see wendrix --help\n",
                   argument.c_str());
      return 1;
    }
    urls.push_back(argument);
  }

  // The display first: it is all an agent serves, and a start that cannot
  // reach it says so before anything else (Qt aborts the process on a
  // display it cannot open).
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr,
                 "wendrix: no X display: DISPLAY is not set. Wendrix runs in an X11 desktop "
                 "session; start it there or set DISPLAY.\n");
    return 1;
  }
  if (!platform::xconn::checkDisplay(display).ok()) return cannotOpenDisplay(display);

  // One agent per display: its URLs act on that display's windows.
  const auto paths = wendrix::InstancePaths::fromEnvironment(identity.bundleIdentifier, display);
  if (auto ready = paths.preparePrivateFolder(); !ready.ok()) {
    std::cerr << "wendrix: " << ready.error().description << "\n";
    return 1;
  }
  // Hand the URLs to the running instance, or become it. Another instance
  // that holds the lock is starting (its socket comes soon) or quitting (it
  // ends soon): a start waits for either.
  wendrix::InstanceWatch watch(paths.folder, paths.lock);
  const auto giveUp = std::chrono::steady_clock::now() + wendrix::kAgentStartLimit;
  for (;;) {
    auto sent = wendrix::sendURLsToInstance(paths.socket, urls);
    if (!sent.ok()) {
      std::cerr << "wendrix: " << sent.error().description << "\n";
      return 1;
    }
    if (sent.value()) {
      if (urls.empty()) std::cerr << "wendrix: already running\n";
      return 0;
    }
    auto lock = wendrix::InstanceLock::tryAcquire(paths.lock);
    if (!lock.ok()) {
      std::cerr << "wendrix: " << lock.error().description << "\n";
      return 1;
    }
    if (lock.value()) {
      wendrix::InstanceLock held = std::move(*lock.value());
      return runAgent(urls, paths, identity, display);
    }
    if (!watch.wait(giveUp)) {
      std::cerr << "wendrix: another instance of this display neither answers nor ends (it holds "
                << paths.lock.string() << ")\n";
      return 1;
    }
  }
}
