// The agent with a thousand saved layouts and its customization window open:
// the time of a save while the window lists them all, against a save with
// the window closed (the floor), with its limit of 3 times the floor;
// medians of a few saves each. A save's time runs from the command until it
// is carried out and what it left queued has run. The agent is built in
// this process on the X session and shown through Qt, as the program builds
// it, so that the window opens without a click in the tray menu.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app_x11/qt_agent.h"
#include "desk_layout.h"
#include "storage/defaults_storage.h"
#include "ui/customization_window.h"
#include "ui/customization_window_opener.h"
#include "x11_session/x_session.h"

namespace {

using namespace std::chrono_literals;
using namespace wendrix;
using qt_agent::processUntil;
using qt_agent::QtAgent;
using qt_agent::secondsUntil;

constexpr std::size_t kLayouts = 1000;
constexpr int kSaves = 5;
constexpr double kLimitRatio = 3;

// The median seconds of `kSaves` saves of new names; none when one failed.
std::optional<double> medianSave(Agent& agent, int& serial) {
  std::vector<double> seconds;
  for (int i = 0; i < kSaves; ++i) {
    bool done = false;
    bool ok = false;
    const auto took = secondsUntil(
        [&] {
          agent.handleURLs({"wendrix:save?name=Saved%20" + std::to_string(serial++)},
                           [&](const base::Status& status) {
                             done = true;
                             ok = status.ok();
                           });
        },
        [&] { return done; }, 120s);
    if (!took || !ok) return std::nullopt;
    seconds.push_back(*took);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

void BM_AgentSaveWithTheWindowOpen(benchmark::State& state) {
  auto& session = x11test::XSession::shared();
  if (!session.available()) {
    state.SkipWithError(("no X session: " + session.problem()).c_str());
    return;
  }
  QtAgent qtAgent(session.display(), "wendrix-window-bench");
  if (const std::string problem = qtAgent.start(); !problem.empty()) {
    state.SkipWithError(("the agent did not start: " + problem).c_str());
    return;
  }
  std::vector<Layout> layouts;
  for (std::size_t i = 0; i < kLayouts; ++i)
    layouts.push_back(bench::deskLayout("Layout " + std::to_string(i)));
  DefaultsStorage::shared()->layouts().setValue(layouts);
  processUntil([] { return false; }, 300ms);

  auto& windows = *qtAgent.agent().delegate()->customizationWindow();
  int serial = 0;
  double closed = 0;
  double open = 0;
  for (auto _ : state) {
    const auto floor = medianSave(qtAgent.agent(), serial);
    auto controller = std::dynamic_pointer_cast<ui::CustomizationWindowController>(
        windows.openEditWindow(std::nullopt));
    QWidget* widget = controller ? qtAgent.backend().widgetFor(*controller->window()) : nullptr;
    const bool shown = processUntil([&] { return widget && widget->isVisible(); }, 30s);
    processUntil([] { return false; }, 300ms);
    const auto figure = shown ? medianSave(qtAgent.agent(), serial) : std::nullopt;
    if (controller) controller->window()->close();
    processUntil([] { return false; }, 300ms);
    if (!floor || !figure) {
      state.SkipWithError("the window did not open or a save failed");
      return;
    }
    closed += *floor;
    open += *figure;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["save_closed_ms"] = closed / n * 1e3;
  state.counters["save_open_ms"] = open / n * 1e3;
  state.counters["save_open_limit_ms"] = closed / n * kLimitRatio * 1e3;
  state.counters["save_open_vs_closed"] = open / closed;
  state.counters["save_open_vs_limit"] = open / (closed * kLimitRatio);
}
BENCHMARK(BM_AgentSaveWithTheWindowOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  x11test::XSession::shared().stop();
  benchmark::Shutdown();
  return 0;
}
