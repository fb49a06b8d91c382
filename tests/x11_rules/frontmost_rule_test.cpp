/*
 * Tests FrontmostRule with a table of cases. Each case replays a list of desktop events on a fresh
 * rule, then checks which application is frontmost and which editor window is reported as last
 * active. The events are windows listed, activated, asked for activation, restacked and removed,
 * plus the end of the first read. Each event is a closure built by a small helper, so a case reads
 * as a plain list of events. startingWith puts one shared starting desktop before a case's own
 * events.
 */
#include "x11/frontmost_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wendrix::x11::detail {
namespace {

using Rule = FrontmostRule;
using Step = std::function<void(Rule&)>;

// The desktop of every case: an editor with a main window and a dialog, a
// clock that cannot take the focus, a terminal, and a status icon's stand-in
// kept above the others that cannot take the focus either.
constexpr Rule::AppId kEditor = 10, kClock = 20, kTerminal = 30, kTray = 40;
constexpr Rule::WindowId kMain = 1, kDialog = 2, kClockWindow = 3, kTerm = 4, kTrayWindow = 5;

// Every window's facts depend only on its id. The second field is set only for the dialog. The
// third is false only for the clock and the tray windows. The last is true only for the tray
// window, which the default branch returns for kTrayWindow and for any other id.
Rule::Facts facts(Rule::WindowId id, bool shown = true) {
  switch (id) {
    case kMain:
      return {kEditor, false, true, shown, false};
    case kDialog:
      return {kEditor, true, true, shown, false};
    case kClockWindow:
      return {kClock, false, false, shown, false};
    case kTerm:
      return {kTerminal, false, true, shown, false};
    default:
      return {kTray, false, false, shown, true};
  }
}

// Listing the same id again with another shown flag is how cases minimize and restore a window,
// for example false and then true for the clock.
Step listed(Rule::WindowId id, bool shown = true) {
  return [=](Rule& r) { r.window(id, facts(id, shown)); };
}
Step active(Rule::WindowId id) {
  return [=](Rule& r) { r.activated(id); };
}
Step asked(Rule::WindowId id) {
  return [=](Rule& r) { r.activationAsked(id); };
}
// The order runs from bottom to top, so the last id is the topmost window.
Step stacked(std::vector<Rule::WindowId> bottomToTop) {
  return [=](Rule& r) { r.stacking(bottomToTop); };
}
Step gone(Rule::WindowId id) {
  return [=](Rule& r) { r.removed(id); };
}
Step loaded() {
  return [](Rule& r) { r.loaded(); };
}

struct Case {
  std::string name;
  std::vector<Step> steps;
  // Rule::kNoApp is expected when no application should be in front.
  Rule::AppId frontmost;
  // The editor's last active window.
  Rule::WindowId editorLastActive;
};

// The desktop first read with the editor active, then what happens.
std::vector<Step> startingWith(std::vector<Step> then) {
  // The starting desktop has the main window above the terminal and the terminal above the clock,
  // with the main window active. loaded() then ends the first read, so the events appended after
  // it count as live changes. With no further events the editor is frontmost and kMain is last
  // active.
  std::vector<Step> steps = {listed(kMain),        listed(kTerm),
                             listed(kClockWindow), stacked({kClockWindow, kTerm, kMain}),
                             active(kMain),        loaded()};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

TEST(FrontmostRuleTest, FollowsWhatHappensOnTheDesktop) {
  const std::vector<Case> cases = {
      {"the active window's application is in front", startingWith({}), kEditor, kMain},
      {"activating another application brings it to the front", startingWith({active(kTerm)}),
       kTerminal, kMain},
      {"a dialog activated is in front but never the last active window",
       startingWith({listed(kDialog), active(kDialog)}), kEditor, kMain},
      {"a window active before it is listed becomes the last active one",
       {active(kMain), listed(kMain)},
       kEditor,
       kMain},
      {"a dialog active before it is listed does not",
       {listed(kMain), active(kDialog), listed(kDialog)},
       kEditor,
       Rule::kNoWindow},
      {"a focusless window on top when first read counts as it is",
       {listed(kMain), listed(kClockWindow), stacked({kMain, kClockWindow}), active(kMain),
        loaded()},
       kEditor,
       kMain},
      {"a focusless window shown comes forward",
       {listed(kMain), active(kMain), loaded(), listed(kClockWindow)},
       kClock,
       kMain},
      {"a focusless window de-iconified comes forward",
       startingWith({listed(kClockWindow, false), listed(kClockWindow, true)}), kClock, kMain},
      {"minimizing it gives the front back to the active window",
       startingWith(
           {listed(kClockWindow, false), listed(kClockWindow, true), listed(kClockWindow, false)}),
       kEditor, kMain},
      {"activating a window ends its turn in front",
       startingWith({asked(kClockWindow), active(kTerm)}), kTerminal, kMain},
      {"raised on top of the others it comes forward",
       startingWith({stacked({kTerm, kMain, kClockWindow})}), kClock, kMain},
      {"a window kept above is not among those on top",
       startingWith({listed(kTrayWindow), stacked({kClockWindow, kTerm, kMain, kTrayWindow}),
                     active(kTerm), active(kMain)}),
       kEditor, kMain},
      {"an activation asked for a shown focusless window brings it forward",
       startingWith({asked(kClockWindow)}), kClock, kMain},
      {"one asked for a minimized focusless window does not",
       startingWith({listed(kClockWindow, false), asked(kClockWindow)}), kEditor, kMain},
      {"one asked for the application with the focus ends the focusless window's turn",
       startingWith({asked(kClockWindow), asked(kMain)}), kEditor, kMain},
      {"one asked for another application changes nothing by itself",
       startingWith({asked(kClockWindow), asked(kTerm)}), kClock, kMain},
      {"the active window gone leaves no application in front", startingWith({gone(kMain)}),
       Rule::kNoApp, Rule::kNoWindow},
      {"the focusless window in front gone gives the front back",
       startingWith({asked(kClockWindow), gone(kClockWindow)}), kEditor, kMain},
  };
  // Each case gets a new Rule, so no state carries over between cases. SCOPED_TRACE tags any
  // failure with the case's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rule rule;
    for (const Step& step : c.steps)
      step(rule);
    EXPECT_EQ(rule.frontmost(), c.frontmost);
    // Only the editor's last active window is checked. kNoWindow is expected when the dialog was
    // the only window activated, or when the main window was removed.
    EXPECT_EQ(rule.lastActive(kEditor), c.editorLastActive);
  }
}

}  // namespace
}  // namespace wendrix::x11::detail
