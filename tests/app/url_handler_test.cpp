// The URL commands over the real actions on the fake desktop.

#include "app/url_handler.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/restore_fixture.h"

namespace wendrix::testing {
namespace {

using namespace std::chrono_literals;

// Tests that drive URLHandler with wendrix: URLs over the real actions, a fake desktop, a
// virtual-time queue, layout storage and an analytics backend, all taken from RestoreTest. Each
// test places live windows and saved layouts, hands URLs to the handler through open, which runs
// the queue and every timer until nothing is left, and then checks window frames, the stored
// layout names, the analytics events and the single status passed to the completion callback. The
// helpers handled and layoutNames read back the URL_Handled sources and the stored names, while
// editorWithLayout sets up a running editor whose window sits away from where a saved layout would
// put it.
const std::string kEditor = "org.example.Editor";
// Where liveWindow puts a window.
const winsys::Rect kAway{900, 900, 10, 10};

class URLHandlerTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    // Each test gets its own handler on the fixture's actions and storage; holding it in a
    // shared_ptr lets a test drop it with reset while commands are still running.
    handler = std::make_shared<URLHandler>(actions, storage);
  }

  // Handles the URLs and runs virtual time until nothing is left to do.
  // Gives what the handler told its caller (none when it told nothing).
  std::optional<base::Status> open(const std::vector<std::string>& urls) {
    // Clearing the backend first means every later event check sees only what these URLs sent.
    analytics.backend().clear();
    std::optional<base::Status> outcome;
    int told = 0;
    handler->handleURLs(urls, [&](const base::Status& s) {
      outcome = s;
      ++told;
    });
    // Runs the ready work first, then fires each timer in turn and drains what it scheduled, so
    // timeouts such as a restore's 20 s limit pass in virtual time.
    queue.runUntilIdle();
    while (queue.runNextTimer())
      queue.runUntilIdle();
    EXPECT_LE(told, 1);
    return outcome;
  }

  // The Source of every "URL_Handled".
  std::vector<std::string> handled() const {
    std::vector<std::string> sources;
    for (const auto& event : eventsNamed("URL_Handled")) {
      // Each URL_Handled event must carry only Source; "?" stands in for a missing Source so the
      // comparison fails visibly.
      EXPECT_EQ(event.properties.size(), 1u);
      sources.push_back(property<std::string>(event, "Source").value_or("?"));
    }
    return sources;
  }

  std::vector<std::string> layoutNames() {
    std::vector<std::string> names;
    for (const auto& l : storage->loadLayouts())
      names.push_back(l.name);
    return names;
  }

  // The editor runs with its window away from where layout `name` puts it.
  std::shared_ptr<FakeApplication> editorWithLayout(const std::string& name,
                                                    Rect saved = rect(10, 20)) {
    // Pid 700 is the one the last test scripts activation for; the live window sits at kAway,
    // while the saved layout puts it at `saved`, so a restore shows up as a frame change.
    auto editor = desktop.launch(AppSetup::withId(kEditor).withPid(700),
                                 {liveWindow("Notes", std::string("notes.txt"))});
    storage->saveLayout(layout(name, {app(kEditor, {savedWindow("Notes", saved, "notes.txt")})}));
    // Lets the launch and the save settle before the test sends any URL.
    queue.runUntilIdle();
    return editor;
  }

  std::shared_ptr<URLHandler> handler;
};

// Builds the error text that the tests pair with a location: code 1 for restore, 2 for hide and 3
// for an unknown command.
std::string notFound(int code) {
  return "The operation couldn\u2019t be completed. (Wendrix.URLHandlerError error " +
         std::to_string(code) + ".)";
}

TEST_F(URLHandlerTest, RestoreMovesTheLayoutsWindowsAndReportsIt) {
  auto editor = editorWithLayout("Work Setup");
  editor->windows()[0]->setMinimized(true);
  queue.runUntilIdle();

  open({"wendrix:restore?name=Work%20Setup"});

  EXPECT_EQ(framesOf(editor), std::vector<winsys::Rect>{frame(rect(10, 20))});
  EXPECT_EQ(minimizedOf(editor), std::vector<bool>{false});
  EXPECT_EQ(handled(), std::vector<std::string>{"restore"});
  // One restore event, no error, and no running command are left once the queue is drained.
  EXPECT_EQ(restoreEvents().size(), 1u);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(handler->runningCommands(), 0u);
}

TEST_F(URLHandlerTest, NamesAreFoundExactlyFirstThenBySlug) {
  // "work_setup" has no exact match here, so it finds "Work Setup" through its slug and moves the
  // window to rect(10, 20).
  auto editor = editorWithLayout("Work Setup", rect(10, 20));
  open({"wendrix:restore?name=work_setup"});
  EXPECT_EQ(framesOf(editor), std::vector<winsys::Rect>{frame(rect(10, 20))});

  // A layout named exactly work_setup wins over the slug.
  storage->saveLayout(
      layout("work_setup", {app(kEditor, {savedWindow("Notes", rect(300, 40), "notes.txt")})}));
  open({"wendrix:restore?name=work_setup"});
  // With an exact "work_setup" layout stored, the same URL now moves the window to that layout's
  // rect(300, 40).
  EXPECT_EQ(framesOf(editor), std::vector<winsys::Rect>{frame(rect(300, 40))});
  EXPECT_EQ(handled(), std::vector<std::string>{"restore"});
}

TEST_F(URLHandlerTest, HideClosesTheLayoutsApplications) {
  // Quitting on close makes hide end the layout's applications; the other application is not in
  // the layout and keeps running.
  setCloseBehavior(CloseBehavior::quit);
  auto editor = editorWithLayout("Work");
  auto other = desktop.launch(AppSetup::withId("org.example.Other"), {liveWindow("O")});

  open({"wendrix:hide?name=Work"});

  EXPECT_FALSE(editor->running());
  EXPECT_TRUE(other->running());
  // A hide is reported with the Source "close", not "hide".
  EXPECT_EQ(handled(), std::vector<std::string>{"close"});
}

TEST_F(URLHandlerTest, MissingLayoutsEndInOneErrorAtTheCommandsLocation) {
  auto editor = editorWithLayout("Work");
  struct Case {
    std::string url;
    std::pair<std::string, std::string> error;
  };
  const std::vector<Case> cases = {
      {"wendrix:restore?name=Play", {notFound(1), "urlhandler.restore_000"}},
      {"wendrix:hide?name=Play", {notFound(2), "urlhandler.close_000"}},
      // An empty name, or one whose slug is empty, does not match by slug.
      {"wendrix:restore?name=", {notFound(1), "urlhandler.restore_000"}},
      {"wendrix:restore?name=%F0%9F%8E%89", {notFound(1), "urlhandler.restore_000"}},
  };
  // This layout's name exists only so that the empty-name and percent-encoded cases have a layout
  // for a slug match to find wrongly.
  storage->saveLayout(layout("\U0001F680"));
  // Every missing-layout case sends exactly one error, at the command's own location, and no
  // URL_Handled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    open({c.url});
    EXPECT_EQ(errors(), (std::vector<std::pair<std::string, std::string>>{c.error}));
    EXPECT_TRUE(handled().empty());
  }
  EXPECT_TRUE(editor->running());
  // None of the failed commands moved the editor.
  EXPECT_EQ(framesOf(editor), std::vector<winsys::Rect>{kAway});
}

TEST_F(URLHandlerTest, SaveNamesTheLayoutFromTheURL) {
  desktop.launch(AppSetup::withId(kEditor), {liveWindow("Notes")});
  struct Case {
    std::string url;
    std::string name;
  };
  // Underscores, "+" and %20 become spaces, and a known colon-wrapped word becomes its emoji while
  // "Ratio:1:2:" stays as typed; a missing or blank name falls back to the name the handler makes
  // up when none is given.
  const std::vector<Case> cases = {
      {"wendrix:save?name=Deep_Work", "Deep Work"},
      {"wendrix:save", "May 1, 2024, 10:00 AM"},
      {"wendrix:save?", "May 1, 2024, 10:00 AM"},
      {"wendrix:save?other=1", "May 1, 2024, 10:00 AM"},
      {"wendrix:save?name=:rocket:_Launch", "\U0001F680 Launch"},
      {"wendrix:save?name=Done:white_check_mark:", "Done\u2705"},
      {"wendrix:save?name=Ratio:1:2:", "Ratio:1:2:"},
      {"wendrix:save?name=Caf%C3%A9+Time", "Caf\u00e9 Time"},
      // A blank name is none.
      {"wendrix:save?name=", "May 1, 2024, 10:00 AM"},
      {"wendrix:save?name=_%20+%E3%80%80%0A", "May 1, 2024, 10:00 AM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Emptying the stored layouts before each case leaves layoutNames showing only what this save
    // stored.
    storage->layouts().setValue({});
    open({c.url});
    EXPECT_EQ(layoutNames(), std::vector<std::string>{c.name});
    EXPECT_EQ(handled(), std::vector<std::string>{"save"});
    EXPECT_TRUE(errors().empty());
  }
}

TEST_F(URLHandlerTest, OtherCommandsAreReportedAndOtherSchemesIgnored) {
  auto editor = editorWithLayout("Work");
  struct Case {
    std::string url;
    bool reported;
  };
  // The scheme match is case-sensitive, so "WENDRIX:" is ignored, while "RESTORE" is an unknown
  // command under a known scheme and is reported.
  const std::vector<Case> cases = {
      {"wendrix:open?name=x", true},
      {"wendrix://restore?name=Work", true},
      {"wendrix:restore", true},
      {"wendrix:hide", true},
      {"wendrix:RESTORE?name=Work", true},
      // The command ends inside a character when a combining mark follows.
      {"wendrix:restore?\u0301name=Work", true},
      {"wendrix:save?\u0301name=Work", true},
      {"wendrix:", true},
      {"other:restore?name=Work", false},
      {"WENDRIX:restore?name=Work", false},
      {"wendrix\u0301:restore?name=Work", false},
      {"", false},
      // Queries without a name do nothing and send nothing.
      {"wendrix:restore?x=1", false},
      {"wendrix:hide?", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    open({c.url});
    // Reported cases send one error at handleURL with code 3; ignored ones send no analytics event
    // at all.
    if (c.reported) {
      EXPECT_EQ(errors(), (std::vector<std::pair<std::string, std::string>>{
                              {notFound(3), "urlhandler.handleURL_000"}}));
    } else {
      EXPECT_TRUE(analytics.events().empty());
    }
    // No case moves the editor, not even the "//restore" form that names an existing layout.
    EXPECT_EQ(framesOf(editor), std::vector<winsys::Rect>{kAway});
  }
}

// Only "?" (or, for save, the end of the URL) may follow the command word;
// anything else is an unknown command, whatever it begins with.
TEST_F(URLHandlerTest, WhatFollowsTheCommandWordDecidesTheCommand) {
  editorWithLayout("Work");
  // Text appended to every unknown-command description, listing the accepted forms.
  const std::string forms =
      "; use wendrix:restore?name=NAME, wendrix:hide?name=NAME or wendrix:save?name=NAME";
  struct Case {
    std::string url;
    // The Source of the command run, or "" for an unknown command.
    std::string source;
    // An unknown command: the word the caller is told of.
    std::string word;
  };
  const std::vector<Case> cases = {
      {"wendrix:save", "save", ""},
      {"wendrix:save?name=X", "save", ""},
      {"wendrix:saved?name=Work", "", "saved"},
      {"wendrix:saveWork", "", "saveWork"},
      {"wendrix:save/Work", "", "save/Work"},
      {"wendrix:save&name=Work", "", "save&name=Work"},
      {"wendrix:save#Work", "", "save#Work"},
      {"wendrix:restore?name=Work", "restore", ""},
      {"wendrix:restored?name=Work", "", "restored"},
      {"wendrix:restore/Work", "", "restore/Work"},
      {"wendrix:hide?name=Work", "close", ""},
      {"wendrix:hidden?name=Work", "", "hidden"},
      {"wendrix:hide/Work?name=Work", "", "hide/Work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Counting layouts before each case lets an unknown "save…" command be shown to have stored
    // nothing.
    const std::size_t layouts = layoutNames().size();
    const auto outcome = open({c.url});
    ASSERT_TRUE(outcome.has_value());
    if (!c.source.empty()) {
      EXPECT_TRUE(outcome->ok()) << outcome->error();
      EXPECT_EQ(handled(), std::vector<std::string>{c.source});
      EXPECT_TRUE(errors().empty());
      continue;
    }
    EXPECT_EQ(errors(), (std::vector<std::pair<std::string, std::string>>{
                            {notFound(3), "urlhandler.handleURL_000"}}));
    EXPECT_TRUE(handled().empty());
    EXPECT_EQ(layoutNames().size(), layouts);
    ASSERT_FALSE(outcome->ok());
    // The word told to the caller is everything after "wendrix:" up to the first "?", such as
    // "hide/Work" from "wendrix:hide/Work?name=Work".
    EXPECT_EQ(outcome->error().description, c.url + ": unknown command \"" + c.word + "\"" + forms);
  }
  // Only the two accepted saves stored layouts: the bare one under the made-up name and "X".
  EXPECT_EQ(layoutNames(), (std::vector<std::string>{"Work", "May 1, 2024, 10:00 AM", "X"}));
}

TEST_F(URLHandlerTest, SeveralURLsAreHandledInOrderEachOnItsOwn) {
  auto editor = editorWithLayout("Work", rect(10, 20));
  // The three URLs start without waiting on one another; "Nope" fails on its own with one error
  // and does not stop the rest.
  open({"wendrix:restore?name=Nope", "wendrix:restore?name=Work", "wendrix:save?name=After"});
  // They run at once: the save ends before the restore.
  EXPECT_EQ(handled(), (std::vector<std::string>{"save", "restore"}));
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(layoutNames(), (std::vector<std::string>{"Work", "After"}));
  EXPECT_EQ(framesOf(editor), std::vector<winsys::Rect>{frame(rect(10, 20))});
}

TEST_F(URLHandlerTest, TheCallerIsToldOnceEveryURLHasEndedAndWhetherAllSucceeded) {
  editorWithLayout("Work");
  struct Case {
    std::vector<std::string> urls;
    // Empty: success; else the failure's description.
    std::string failure;
  };
  const std::string forms =
      "; use wendrix:restore?name=NAME, wendrix:hide?name=NAME or wendrix:save?name=NAME";
  // Failures are joined with "; " in URL order, each prefixed by its URL and ": "; an empty list
  // succeeds.
  const std::vector<Case> cases = {
      {{"wendrix:restore?name=Work", "wendrix:save?name=B"}, ""},
      {{}, ""},
      {{"wendrix:save?name=C", "wendrix:restore?name=Nope"},
       "wendrix:restore?name=Nope: no layout named \"Nope\""},
      {{"wendrix:hide?name=Nope", "wendrix:open?name=x"},
       "wendrix:hide?name=Nope: no layout named \"Nope\"; wendrix:open?name=x: unknown command "
       "\"open\"" +
           forms},
      // Ignored or dropped URLs fail too.
      {{"other:restore?name=Work"}, "other:restore?name=Work: not a wendrix: URL" + forms},
      {{"wendrix:"}, "wendrix:: no command given" + forms},
      {{"wendrix:restore?x=1"},
       "wendrix:restore?x=1: no layout name given; use "
       "wendrix:restore?name=NAME"},
      {{"wendrix:hide"}, "wendrix:hide: no layout name given; use wendrix:hide?name=NAME"},
      {{"wendrix:save?name=bad%FF%FEutf"},
       "wendrix:save?name=bad%FF%FEutf: The layout name is not valid percent-encoded UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urls.empty() ? std::string("none") : c.urls.back());
    const auto outcome = open(c.urls);
    ASSERT_TRUE(outcome.has_value());
    if (c.failure.empty()) {
      EXPECT_TRUE(outcome->ok()) << outcome->error();
    } else {
      ASSERT_FALSE(outcome->ok());
      EXPECT_EQ(outcome->error().description, c.failure);
    }
  }
  // A name the store cannot hold: the store's reason, not a code.
  const auto nul = open({"wendrix:save?name=nul%00here"});
  ASSERT_TRUE(nul && !nul->ok());
  EXPECT_TRUE(nul->error().description.starts_with(
      "wendrix:save?name=nul%00here: could not save the layout: "))
      << nul->error();
  // Checks that no "error N" code text such as notFound's leaks into the caller's description.
  EXPECT_EQ(nul->error().description.find(" error "), std::string::npos) << nul->error();
}

// Applications of the layout that cannot be launched, or whose windows were
// not placed within the time limit: the rest is restored and reported as
// usual, and the caller is told which failed and why.
TEST_F(URLHandlerTest, ARestoreTellsTheCallerWhichApplicationsFailed) {
  auto editor = editorWithLayout("Work");
  // Gone has a bundle URL with nothing installed there, Broken fails to launch after 1 s,
  // /opt/tool is not installed, and Slow shows its window only after 1 h, past the 20 s limit.
  const base::Url goneURL = url("file:///apps/gone.desktop");
  const base::Url brokenURL = url("file:///apps/broken.desktop");
  const base::Url slowURL = url("file:///apps/slow.desktop");
  desktop.workspace().install("org.example.Broken", brokenURL);
  desktop.scriptLaunch(
      brokenURL, LaunchScript::failing(1s).withError(base::Error(
                     "Wendrix.WorkspaceError", 2, "Cannot start /opt/broken: No such file.")));
  desktop.workspace().install("org.example.Slow", slowURL);
  desktop.scriptLaunch(slowURL, LaunchScript::launching(AppSetup::withId("org.example.Slow"),
                                                        {liveWindow("Late")}, 1h));
  IApp gone = app("org.example.Gone");
  gone.bundleURL = goneURL;
  IApp program = app("/opt/tool");
  storage->saveLayout(
      layout("Mixed", {app(kEditor, {savedWindow("Notes", rect(10, 20), "notes.txt")}), gone,
                       app("org.example.Broken"), program,
                       app("org.example.Slow", {savedWindow("Late", rect(30, 40))})}));

  // The editor is the one application of the five that restores; the rest fail in different ways.
  const auto outcome = open({"wendrix:restore?name=Mixed"});

  EXPECT_EQ(framesOf(editor), std::vector<winsys::Rect>{frame(rect(10, 20))});
  ASSERT_TRUE(outcome && !outcome->ok());
  // The failures are listed in the layout's order, and the trailing period of Broken's launch
  // error is dropped.
  EXPECT_EQ(outcome->error().description,
            "wendrix:restore?name=Mixed: could not restore 4 applications: org.example.Gone "
            "(No application at file:///apps/gone.desktop), org.example.Broken "
            "(Cannot start /opt/broken: No such file), /opt/tool (not installed: no desktop "
            "entry or program found for it), org.example.Slow (not done within 20 s: windows "
            "not yet placed were left where they were)");
  // The events are those of any restore.
  EXPECT_EQ(handled(), std::vector<std::string>{"restore"});
  ASSERT_EQ(restoreEvents().size(), 1u);
  EXPECT_EQ(restoreEvents()[0].statistics, (RestoreStatistics{5, 1, 1, 3}));
  // One error is sent for each of the four failed applications.
  EXPECT_EQ(errors().size(), 4u);
}

// Two layouts need one program, restored by one call: the second restore
// awaits the first one's launch of it. A launch that fails fails both at
// once; a program that never shows a window fails both at the restore's
// limit. Each names the program; the statistics count the timeouts as such.
TEST_F(URLHandlerTest, RestoresSharingALaunchBothNameTheProgramThatFailed) {
  const std::string clock = "org.example.Clock";
  const base::Url clockURL = url("file:///apps/clock.desktop");
  struct Case {
    const char* name;
    LaunchScript script;
    std::chrono::milliseconds answeredAt;
    std::string reason;
    RestoreStatistics statistics;
  };
  // A launch that fails after 30 ms answers both restores at 30 ms; a launch that never shows a
  // window answers both only at the 20 s limit.
  const Case cases[] = {
      {"it cannot be launched",
       LaunchScript::failing(30ms).withError(
           base::Error("Wendrix.WorkspaceError", 2, "Cannot start /opt/clock: Permission denied.")),
       30ms, "Cannot start /opt/clock: Permission denied", RestoreStatistics{1, 0, 0, 1}},
      {"it never shows a window", LaunchScript::launching(AppSetup::withId(clock), {}, 1s), 20s,
       "not done within 20 s: windows not yet placed were left where they were",
       RestoreStatistics{1, 0, 1, 0}},
  };
  desktop.workspace().install(clock, clockURL);
  storage->saveLayout(layout("L", {app(clock, {savedWindow("clock", rect(0, 0))})}));
  storage->saveLayout(layout("M", {app(clock, {savedWindow("clock", rect(50, 50))})}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.scriptLaunch(clockURL, c.script);
    // Remembers how many requests came before this case so that only this case's fresh launches
    // are counted below.
    const std::size_t requestsBefore = desktop.workspace().requests().size();
    analytics.backend().clear();
    std::optional<base::Status> outcome;
    const auto start = queue.elapsed();
    dispatch::Duration answeredAt{};
    handler->handleURLs({"wendrix:restore?name=L", "wendrix:restore?name=M"},
                        [&](const base::Status& s) {
                          outcome = s;
                          answeredAt = queue.elapsed() - start;
                        });
    queue.runUntilIdle();
    // Stops as soon as the caller is told, so answeredAt measures when the handler answered and
    // not when every timer ran out.
    while (!outcome && queue.runNextTimer())
      queue.runUntilIdle();

    ASSERT_TRUE(outcome && !outcome->ok());
    EXPECT_EQ(answeredAt, c.answeredAt);
    const std::string named = ": could not restore 1 application: " + clock + " (" + c.reason + ")";
    EXPECT_EQ(outcome->error().description,
              "wendrix:restore?name=L" + named + "; wendrix:restore?name=M" + named);
    const auto& requests = desktop.workspace().requests();
    // Reopen requests are left out; exactly one fresh launch shows that the second restore waited
    // on the first one's launch.
    EXPECT_EQ(std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore),
                            requests.end(), [](const auto& r) { return !r.reopen; }),
              1)
        << "launched other than once";
    const auto sent = restoreEvents();
    ASSERT_EQ(sent.size(), 2u);
    // Both restores send the same statistics, so the shared failure is counted once per restore.
    EXPECT_EQ(sent[0].statistics, c.statistics);
    EXPECT_EQ(sent[1].statistics, c.statistics);
  }
}

TEST_F(URLHandlerTest, ANameThatCannotBeStoredSavesNothingAndSendsOneError) {
  desktop.launch(AppSetup::withId(kEditor), {liveWindow("Notes")});
  storage->saveLayout(layout("Last"));
  // One name is not valid UTF-8 and the other holds a NUL; neither may be stored or send
  // Layout_Saved.
  for (const std::string url : {"wendrix:save?name=bad%FF%FEutf", "wendrix:save?name=nul%00here"}) {
    SCOPED_TRACE(url);
    open({url});
    EXPECT_EQ(layoutNames(), std::vector<std::string>{"Last"});
    EXPECT_TRUE(eventsNamed("Layout_Saved").empty());
    EXPECT_TRUE(handled().empty());
    EXPECT_FALSE(errors().empty());
  }
  // The malformed escape is one malformed command.
  open({"wendrix:save?name=bad%FF%FEutf"});
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(URLHandlerTest, CommandsWhoseActionsAreGoneSucceedWithoutActing) {
  auto editor = editorWithLayout("Work", rect(10, 20));
  // A handler with no actions still reports both commands as handled but moves nothing and saves
  // nothing.
  auto orphan = std::make_shared<URLHandler>(nullptr, storage);
  analytics.backend().clear();
  // No callback is given here, and both commands complete within runUntilIdle.
  orphan->handleURLs({"wendrix:restore?name=Work", "wendrix:save?name=X"});
  queue.runUntilIdle();
  EXPECT_EQ(handled(), (std::vector<std::string>{"restore", "save"}));
  EXPECT_EQ(framesOf(editor), std::vector<winsys::Rect>{kAway});
  EXPECT_EQ(layoutNames(), std::vector<std::string>{"Work"});
}

// The window system cannot start: saving, and restoring a layout that closes
// the other applications first, fail.
class URLHandlerFailureTest : public URLHandlerTest {
 protected:
  // The rejection is scripted before the base SetUp so that it is in place when the window system
  // starts.
  void SetUp() override {
    desktop.scriptInitialization(
        winsys::fake::WriteScript::rejected(base::Error("test", 7, "no windows for Deep Work")));
    URLHandlerTest::SetUp();
  }
};

TEST_F(URLHandlerFailureTest, FailuresAreReportedWithTheNameReplaced) {
  // The true flag gives the layout the close-the-others-first behaviour that the class comment
  // says must fail here.
  storage->saveLayout(layout("Deep Work", {app(kEditor)}, true));
  auto saved = open({"wendrix:save?name=Deep_Work"});
  // The analytics error replaces the layout name in the reason with NAME, while the caller's
  // description below keeps "Deep Work".
  EXPECT_EQ(errors(), (std::vector<std::pair<std::string, std::string>>{
                          {"no windows for NAME", "urlhandler.save_000"}}));
  auto restored = open({"wendrix:restore?name=Deep%20Work"});
  EXPECT_EQ(errors(), (std::vector<std::pair<std::string, std::string>>{
                          {"no windows for NAME", "urlhandler.restore_000"}}));
  EXPECT_TRUE(handled().empty());
  // The caller is told what could not be done, and why.
  ASSERT_TRUE(saved && !saved->ok() && restored && !restored->ok());
  EXPECT_EQ(saved->error().description,
            "wendrix:save?name=Deep_Work: could not save the layout: no windows for Deep Work");
  EXPECT_EQ(restored->error().description,
            "wendrix:restore?name=Deep%20Work: could not restore the layout: no windows for Deep "
            "Work");
}

TEST_F(URLHandlerTest, CommandsStillRunningEndWithTheHandler) {
  auto editor = editorWithLayout("Work", rect(10, 20));
  // Activation of pid 700 never completes, so the restore stays running after the queue is
  // drained.
  desktop.scriptActivation(700, winsys::fake::ActivationScript::never());
  handler->handleURL("wendrix:restore?name=Work");
  queue.runUntilIdle();
  EXPECT_EQ(handler->runningCommands(), 1u);
  // Dropping the last reference to the handler ends its running command; draining every timer
  // afterwards sends no URL_Handled.
  handler.reset();
  queue.runUntilIdle();
  while (queue.runNextTimer())
    queue.runUntilIdle();
  EXPECT_TRUE(handled().empty());
}

}  // namespace
}  // namespace wendrix::testing
