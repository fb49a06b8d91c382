/*
 * Tests how live applications on a fake desktop become saved IApp and IWindow records, and the
 * helpers that edit a list of such records. Each fixture test launches applications on a
 * FakeDesktop driven by a ManualQueue, captures them with iapp::fromApplication or
 * fromApplications, and checks which windows are kept, how they are indexed and what becomes the
 * main window. An optional AddonRegistry lets an addon replace the generic window capture for one
 * bundle id. Later tests cover matching a saved record to a running application, bundle lookup,
 * and the layout-list helpers replaceOrAppendApp and addWindowToLayoutApps.
 */
#include "engine/capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dispatch/manual_queue.h"
#include "winsys/fake/fake_desktop.h"

namespace wendrix {
namespace {

using winsys::fake::AppSetup;
using winsys::fake::FakeDesktop;
using winsys::fake::WindowSetup;

// Parses a URL written in a test and returns it dereferenced, so setup and expectations stay one
// call long.
base::Url url(const char* text) {
  return *base::Url::parse(text);
}

// Copies the string's bytes one for one, giving the form that addon state is compared in.
base::Bytes bytesOf(const std::string& text) {
  return base::Bytes(text.begin(), text.end());
}

// An addon whose state is the window title, and whose capture keeps only the
// first window.
class TitleAddon final : public AddonCapture {
 public:
  // Encodes the window's title behind "state:", so a test can tell which window's state ended up
  // in a record.
  std::optional<base::Bytes> encodedState(const winsys::Window& window) const override {
    return bytesOf("state:" + window.title());
  }
  // Builds the records through iwindow::fromWindows with this addon and then keeps at most one;
  // taking the min means an empty list stays empty instead of growing to one default record.
  std::vector<IWindow> captureWindows(
      const std::vector<winsys::WindowPtr>& windows) const override {
    auto records = iwindow::fromWindows(windows, this);
    records.resize(std::min<std::size_t>(records.size(), 1));
    return records;
  }
};

// Resolves only the id "org.example.Addon"; any other id gets nullptr, so that application falls
// back to the generic capture.
class OneAddonRegistry final : public AddonRegistry {
 public:
  const AddonCapture* addon(std::string_view id) const override {
    return id == "org.example.Addon" ? &addon_ : nullptr;
  }

 private:
  // The registry owns the addon, so the pointer handed out by addon() lives exactly as long as the
  // registry.
  TitleAddon addon_;
};

// The queue is declared before the desktop because the desktop is built from it, and members
// initialize in declaration order.
class CaptureTest : public ::testing::Test {
 protected:
  dispatch::ManualQueue queue;
  FakeDesktop desktop{queue};
};

// Minimized window A is left out of windows but still becomes the main window; the kept windows
// are numbered over what is kept, so B gets index 0 and C gets 1, not 1 and 2.
TEST_F(CaptureTest, RecordsVisibleWindowsInOrderWithDocumentsAndMainWindow) {
  auto app = desktop.launch(
      AppSetup::withId("org.example.Editor").withURL(url("file:///apps/editor.desktop")),
      {WindowSetup::titled("A").withFrame({0, 0, 10, 10}).asMinimized(),
       WindowSetup::titled("B").withFrame({1, 2, 3, 4}).withDocument("/docs/b.txt"),
       WindowSetup::titled("C").withFrame({5, 6, 7, 8})});
  // The first window (minimized) is the main window.
  ASSERT_EQ(app->mainWindow()->title(), "A");

  // Captured without a registry, so no window carries addon state.
  const IApp record = iapp::fromApplication(*app);
  EXPECT_EQ(record.bundleId, "org.example.Editor");
  EXPECT_EQ(record.bundleURL, url("file:///apps/editor.desktop"));
  ASSERT_EQ(record.windows.size(), 2u);
  EXPECT_EQ(record.windows[0].title, "B");
  EXPECT_EQ(record.windows[0].index, 0);
  EXPECT_EQ(record.windows[0].rect, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(record.windows[0].doc, "/docs/b.txt");
  EXPECT_FALSE(record.windows[0].addonState);
  EXPECT_EQ(record.windows[1].title, "C");
  EXPECT_EQ(record.windows[1].index, 1);
  EXPECT_FALSE(record.windows[1].doc);
  ASSERT_TRUE(record.mainWindow);
  EXPECT_EQ(record.mainWindow->title, "A");
  EXPECT_EQ(record.mainWindow->index, 0);
  EXPECT_EQ(record.mainWindow->rect, (Rect{0, 0, 10, 10}));
}

// Even when every window is minimized, the main window is still recorded, so the application's
// state is not lost.
TEST_F(CaptureTest, AllMinimizedGivesNoWindowsButKeepsTheMainWindow) {
  auto app = desktop.launch(AppSetup::withId("org.example.Editor"),
                            {WindowSetup::titled("A").asMinimized()});
  const IApp record = iapp::fromApplication(*app);
  EXPECT_TRUE(record.windows.empty());
  ASSERT_TRUE(record.mainWindow);
  EXPECT_EQ(record.mainWindow->title, "A");
}

// Records come back in the desktop's launch order, and an application with neither an id nor a URL
// still gets one.
TEST_F(CaptureTest, ApplicationsWithoutIdentifierOrURLKeepTheirOrder) {
  desktop.launch(AppSetup{}, {WindowSetup::titled("x")});
  desktop.launch(AppSetup{}.withURL(url("file:///proc/77/exe")), {WindowSetup::titled("y")});
  desktop.launch(AppSetup::withId("org.example.Empty"));
  const auto apps = desktop.applications();

  // Copies the desktop's application range into the vector type that fromApplications accepts.
  const auto records =
      iapp::fromApplications(std::vector<winsys::ApplicationPtr>(apps.begin(), apps.end()));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_FALSE(records[0].bundleId);
  EXPECT_FALSE(records[0].bundleURL);
  EXPECT_EQ(records[0].windows.size(), 1u);
  EXPECT_FALSE(records[1].bundleId);
  EXPECT_EQ(records[1].bundleURL, url("file:///proc/77/exe"));
  EXPECT_EQ(records[2].bundleId, "org.example.Empty");
  EXPECT_TRUE(records[2].windows.empty());
  EXPECT_FALSE(records[2].mainWindow);
}

// For the addon's application, the addon's capture replaces the generic one, and its state is also
// stored on the main window; an application the registry does not know keeps the generic capture
// with no state.
TEST_F(CaptureTest, AnAddonCapturesItsApplicationsWindowsAndMainWindowState) {
  OneAddonRegistry registry;
  auto withAddon = desktop.launch(AppSetup::withId("org.example.Addon"),
                                  {WindowSetup::titled("P"), WindowSetup::titled("Q")});
  auto without = desktop.launch(AppSetup::withId("org.example.Plain"), {WindowSetup::titled("R")});

  const IApp a = iapp::fromApplication(*withAddon, &registry);
  ASSERT_EQ(a.windows.size(), 1u) << "the addon's capture replaces the generic one";
  EXPECT_EQ(a.windows[0].addonState, bytesOf("state:P"));
  ASSERT_TRUE(a.mainWindow);
  EXPECT_EQ(a.mainWindow->addonState, bytesOf("state:P"));

  const IApp b = iapp::fromApplication(*without, &registry);
  ASSERT_EQ(b.windows.size(), 1u);
  EXPECT_FALSE(b.windows[0].addonState);
  EXPECT_FALSE(b.mainWindow->addonState);

  // A registry that resolves nothing gives back the generic capture, with both P and Q.
  EmptyAddonRegistry empty;
  EXPECT_EQ(iapp::fromApplication(*withAddon, &empty).windows.size(), 2u);
}

// Dialogs are skipped and do not use up an index, so Notes gets 1 rather than 2; when a dialog is
// the main window, the record has no main window at all.
TEST_F(CaptureTest, DialogsHaveNoPlaceOfTheirOwnNorAsTheMainWindow) {
  auto editor =
      desktop.launch(AppSetup::withId("org.example.Editor"),
                     {WindowSetup::titled("Untitled").withFrame({0, 0, 700, 500}),
                      WindowSetup::titled("About").withFrame({149, 400, 400, 330}).asDialog(),
                      WindowSetup::titled("Notes").withFrame({700, 0, 500, 400})});
  // The open About box has the focus.
  desktop.setMainWindow(editor, editor->windows()[1]);

  const IApp record = iapp::fromApplication(*editor);
  std::vector<std::pair<std::string, std::int64_t>> windows;
  for (const auto& w : record.windows)
    windows.emplace_back(w.title, w.index);
  EXPECT_EQ(windows,
            (std::vector<std::pair<std::string, std::int64_t>>{{"Untitled", 0}, {"Notes", 1}}));
  EXPECT_FALSE(record.mainWindow);

  // A program showing only a dialog has nothing to restore.
  auto prompt = desktop.launch(AppSetup::withId("org.example.Prompt"),
                               {WindowSetup::titled("Unlock").asDialog()});
  EXPECT_TRUE(iapp::fromApplication(*prompt).windows.empty());
  EXPECT_FALSE(iapp::fromApplication(*prompt).mainWindow);

  // An addon captures its application's dialogs too: it knows what they are.
  OneAddonRegistry registry;
  // Through the addon, the only window, a dialog, is kept and also serves as the main window,
  // unlike the generic Prompt case above.
  auto withAddon = desktop.launch(AppSetup::withId("org.example.Addon"),
                                  {WindowSetup::titled("Welcome").asDialog()});
  const IApp a = iapp::fromApplication(*withAddon, &registry);
  ASSERT_EQ(a.windows.size(), 1u);
  EXPECT_EQ(a.windows[0].addonState, bytesOf("state:Welcome"));
  EXPECT_TRUE(a.mainWindow);
}

// When a saved id is present, it decides the match alone, even if the URL differs. The URL is
// compared only when there is no saved id, so a record with neither field matches nothing.
TEST_F(CaptureTest, MatchesApplication) {
  const auto editorURL = url("file:///apps/editor.desktop");
  auto editor = desktop.launch(AppSetup::withId("org.example.Editor").withURL(editorURL));
  auto anonymous = desktop.launch(AppSetup{}.withURL(editorURL));

  // Builds a saved record that carries only an id and a URL.
  auto saved = [](std::optional<std::string> id, std::optional<base::Url> at) {
    IApp app;
    app.bundleId = std::move(id);
    app.bundleURL = std::move(at);
    return app;
  };
  struct Case {
    const char* name;
    IApp saved;
    bool matchesEditor;
    bool matchesAnonymous;
  };
  const Case cases[] = {
      {"id decides alone", saved("org.example.Editor", url("file:///elsewhere")), true, false},
      {"other id", saved("org.example.Other", editorURL), false, false},
      {"url only", saved(std::nullopt, editorURL), true, true},
      {"neither", saved(std::nullopt, std::nullopt), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(iapp::matchesApplication(c.saved, *editor), c.matchesEditor);
    // iapp::matching returns a predicate; here it is checked against the anonymous application,
    // which has the editor's URL but no id.
    EXPECT_EQ(iapp::matching(c.saved)(*anonymous), c.matchesAnonymous);
  }
}

// The lookup tries the application's URL first, then its id, and gives nothing when neither is
// registered.
TEST_F(CaptureTest, BundleOfApplicationPrefersTheURLThenTheIdentifier) {
  const auto there = url("file:///apps/there.desktop");
  desktop.bundles().add(
      platform::FakeBundleProvider::makeBundle(there, "org.example.There", "At URL"));
  desktop.bundles().add(platform::FakeBundleProvider::makeBundle(url("file:///apps/byid.desktop"),
                                                                 "org.example.ById", "By id"));

  auto atURL = desktop.launch(AppSetup::withId("org.example.ById").withURL(there));
  auto byId = desktop.launch(AppSetup::withId("org.example.ById").withURL(url("file:///gone")));
  auto none = desktop.launch(AppSetup{});

  EXPECT_EQ(bundleOfApplication(desktop.bundles(), *atURL)->infoString(platform::kBundleNameKey),
            "At URL");
  EXPECT_EQ(bundleOfApplication(desktop.bundles(), *byId)->infoString(platform::kBundleNameKey),
            "By id");
  EXPECT_FALSE(bundleOfApplication(desktop.bundles(), *none));

  // The fake desktop installs an application's own information dictionary.
  auto agent = desktop.launch(
      AppSetup::withId("org.example.Agent").withInfo(coding::Dictionary{{"LSUIElement", true}}));
  // Launching with an info dictionary registers a bundle that carries that dictionary, so the
  // UI-element flag reads back true.
  auto bundle = bundleOfApplication(desktop.bundles(), *agent);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->infoBool(platform::kUIElementKey), true);
}

// Builds a saved record whose windows are indexed 0..n-1 in the given order, with no URL and no
// main window.
IApp appRecord(const char* id, std::vector<std::string> titles) {
  IApp app;
  app.bundleId = id;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    IWindow w;
    w.title = titles[i];
    w.index = static_cast<std::int64_t>(i);
    app.windows.push_back(w);
  }
  return app;
}

// Lists the bundle ids, writing "-" for a missing one, so that order can be compared as plain
// strings.
std::vector<std::string> ids(const std::vector<IApp>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps)
    out.push_back(a.bundleId.value_or("-"));
  return out;
}

// A record with a known id replaces the old one in its place, keeping the list's length and order;
// an unknown id is appended at the end. The input list stays as it was.
TEST(LayoutAppsTest, ReplaceOrAppendKeepsLengthAndOrder) {
  const std::vector<IApp> apps = {appRecord("a", {"1"}), appRecord("b", {"1"}), appRecord("c", {})};

  auto replaced = replaceOrAppendApp(apps, appRecord("b", {"new", "newer"}));
  EXPECT_EQ(ids(replaced), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(replaced[1].windows.size(), 2u);

  auto appended = replaceOrAppendApp(apps, appRecord("d", {}));
  EXPECT_EQ(ids(appended), (std::vector<std::string>{"a", "b", "c", "d"}));

  // Removing one application by filtering.
  std::vector<IApp> kept;
  for (const auto& a : apps) {
    // isDifferentApp compares by application, not by windows, so an empty "b" record is enough to
    // drop b.
    if (isDifferentApp(a, appRecord("b", {}))) kept.push_back(a);
  }
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"a", "c"}));
}

// The added window gets the existing window count as its index, here 2, and the main window
// already set stays as it was.
TEST(LayoutAppsTest, AddWindowIndexesAfterExistingWindowsOrAddsTheApplication) {
  IWindow added;
  added.title = "added";
  auto withMain = appRecord("a", {"1", "2"});
  withMain.mainWindow = withMain.windows[0];
  const std::vector<IApp> apps = {withMain};

  auto grown = addWindowToLayoutApps(apps, appRecord("a", {}), added);
  ASSERT_EQ(grown.size(), 1u);
  ASSERT_EQ(grown[0].windows.size(), 3u);
  EXPECT_EQ(grown[0].windows[2].title, "added");
  EXPECT_EQ(grown[0].windows[2].index, 2);
  EXPECT_EQ(grown[0].mainWindow->title, "1");

  // For an application not yet in the list, a new record is appended with only the added window,
  // at index 0, which also becomes the main window; the windows of the passed record are not used.
  auto fresh = addWindowToLayoutApps(apps, appRecord("b", {"ignored"}), added);
  ASSERT_EQ(fresh.size(), 2u);
  ASSERT_EQ(fresh[1].windows.size(), 1u);
  EXPECT_EQ(fresh[1].windows[0].title, "added");
  EXPECT_EQ(fresh[1].windows[0].index, 0);
  ASSERT_TRUE(fresh[1].mainWindow);
  EXPECT_EQ(fresh[1].mainWindow->title, "added");
}

}  // namespace
}  // namespace wendrix
