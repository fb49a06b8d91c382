// The customization window of the agent built in this process, shown through
// the Qt backend on the X session: what a user sees while it is open.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "rx/disposable.h"
#include "storage/defaults_storage.h"
#include "support/x_server_required.h"
#include "ui/customization_window.h"
#include "x11_session/x_session.h"

// Last: Xlib's macros (Status, Bool) would break the headers above.
#include "app_x11/qt_agent.h"
#include "app_x11/x_desktop.h"

// D-Bus's buffer, kept to the end, is left out of leak reports in
// tray_menu_test.cpp, for the whole program.

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using qt_agent::processUntil;
using qt_agent::QtAgent;
using qt_agent::secondsUntil;
using x11test::FixtureClient;
using x11test::XSession;
using xlib_desktop::Desktop;

// Every window made or mapped as a child of the root (a top-level window or
// the window manager's frame of one), seen from a connection of its own.
class TopLevelWatch {
 public:
  explicit TopLevelWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~TopLevelWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // What happened since the watch began, one line an event.
  std::vector<std::string> seen() {
    XSync(display_, False);
    std::vector<std::string> out;
    const ::Window root = DefaultRootWindow(display_);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
        out.push_back("created " + std::to_string(event.xcreatewindow.window) + " " +
                      std::to_string(event.xcreatewindow.width) + "x" +
                      std::to_string(event.xcreatewindow.height));
      } else if (event.type == MapNotify && event.xmap.event == root) {
        out.push_back("mapped " + std::to_string(event.xmap.window));
      }
    }
    return out;
  }

 private:
  Display* display_;
};

class CustomizationWindowOnXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& session = XSession::shared();
    if (!session.available()) {
      WENDRIX_NO_X_SERVER("No X session: " << session.problem());
    }
    agent_ = std::make_unique<QtAgent>(session.display(), "wendrix-customization");
    desktop_ = std::make_unique<Desktop>(session.display());
    ASSERT_TRUE(desktop_->open());
  }

  // A program with one window and a desktop entry with an icon.
  std::unique_ptr<FixtureClient> run(const std::string& name) {
    const std::string id = "org.example." + name;
    std::ofstream(agent_->home() / ("data/applications/" + id + ".desktop").c_str())
        << "[Desktop Entry]\nType=Application\nName=" << name
        << "\nExec=/bin/true\nIcon=" WENDRIX_MENU_ICON "\n";
    return FixtureClient::start({"--gtk-id", id, "--window", name});
  }

  // Stores `count` layouts named "Layout 0" on, in place of the saved ones;
  // each of four applications with three windows.
  static void storeLayouts(std::size_t count) {
    std::vector<IApp> apps(4);
    for (std::size_t a = 0; a < apps.size(); ++a) {
      apps[a].bundleId = "org.example.App" + std::to_string(a);
      for (int w = 0; w < 3; ++w) {
        IWindow window;
        window.title = "Window " + std::to_string(w);
        window.rect = Rect{40.0 * w, 30.0 * w, 800, 600};
        window.index = w;
        apps[a].windows.push_back(window);
      }
    }
    std::vector<Layout> layouts;
    for (std::size_t i = 0; i < count; ++i)
      layouts.push_back(Layout::initWithApps("Layout " + std::to_string(i), apps));
    DefaultsStorage::shared()->layouts().setValue(layouts);
  }
  std::size_t savedCount() { return DefaultsStorage::shared()->loadLayouts().size(); }
  void save(const std::string& name) {
    const std::size_t before = savedCount();
    agent_->agent().handleURLs({"wendrix:save?name=" + name});
    ASSERT_TRUE(processUntil([&] { return savedCount() == before + 1; })) << name;
  }

  // Opens the window from "Edit Layouts..." and waits until it shows.
  ui::CustomizationWindowController& openWindow() {
    controller_ = std::dynamic_pointer_cast<ui::CustomizationWindowController>(
        agent_->agent().delegate()->customizationWindow()->openEditWindow(std::nullopt));
    EXPECT_TRUE(controller_);
    QWidget* widget = agent_->backend().widgetFor(*controller_->window());
    // Settled: the window manager has framed and shown it, where Qt knows it
    // to be (clicks go to screen positions taken from Qt).
    EXPECT_TRUE(processUntil([&] {
      if (!widget || !widget->isVisible()) return false;
      const auto window = static_cast<::Window>(widget->winId());
      if (!desktop_->managed(window)) return false;
      const XRectangle at = desktop_->shown(window).frame;
      const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
      return origin.x() == at.x && origin.y() == at.y;
    })) << "the window manager did not show the window";
    return *controller_;
  }
  QListWidget* layoutList() {
    auto& list =
        *controller_->splitViewController().listSplitViewItem().layoutListManager()->outlineView;
    return qobject_cast<QListWidget*>(agent_->backend().widgetFor(&list));
  }

  // The name the details show; empty before they first show a layout.
  static std::string shownName(const LayoutDetailsViewController& details) {
    auto* field = details.layoutNameField();
    return field ? field->stringValue() : std::string();
  }
  QLineEdit* nameEdit() {
    auto* field = controller_->splitViewController().details().layoutNameField();
    return qobject_cast<QLineEdit*>(agent_->backend().widgetFor(field));
  }
  std::vector<std::string> savedNames() {
    std::vector<std::string> names;
    for (const auto& layout : DefaultsStorage::shared()->loadLayouts())
      names.push_back(layout.name);
    return names;
  }
  // A click of the pointer at `at` in `widget`, through the X server.
  void click(QWidget* widget, QPoint at) {
    const QPoint global = widget->mapToGlobal(at);
    desktop_->click(global.x(), global.y());
  }
  void clickRow(QListWidget* list, int row) {
    click(list->viewport(), list->visualItemRect(list->item(row)).center());
  }
  // Shows the layout of `row` and types `typed` into the name field in
  // place of its name.
  void typeName(int row, const std::string& typed) {
    QListWidget* list = layoutList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(processUntil([&] { return list->count() > row; }));
    auto& details = controller_->splitViewController().details();
    const std::string name = savedNames()[static_cast<std::size_t>(row)];
    clickRow(list, row);
    ASSERT_TRUE(processUntil([&] { return shownName(details) == name; })) << shownName(details);
    QLineEdit* edit = nameEdit();
    ASSERT_NE(edit, nullptr);
    click(edit, edit->rect().center());
    ASSERT_TRUE(processUntil([&] { return edit->hasFocus(); }));
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(typed));
    ASSERT_EQ(details.layoutNameField()->stringValue(), typed);
  }

  std::unique_ptr<QtAgent> agent_;
  std::unique_ptr<Desktop> desktop_;
  std::shared_ptr<ui::CustomizationWindowController> controller_;
};

// Clicking between layouts while three programs outside them run refills
// the strip of their icons each time.
TEST_F(CustomizationWindowOnXTest, TheIconsOfOtherProgramsFollowTheShownLayout) {
  auto work = run("Work");
  ASSERT_TRUE(work);
  ASSERT_EQ(agent_->start(), "");
  save("Work");
  save("Home");
  std::vector<std::unique_ptr<FixtureClient>> others;
  for (const char* name : {"Draw", "Chat", "Mail"}) {
    others.push_back(run(name));
    ASSERT_TRUE(others.back());
  }

  auto& controller = openWindow();
  QListWidget* list = layoutList();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(processUntil([&] { return list->count() == 2; }));
  auto& details = controller.splitViewController().details();
  // The icons the strip shows.
  auto icons = [&] {
    QWidget* strip = agent_->backend().widgetFor(details.appStackView());
    if (!strip || !strip->isVisible()) return 0;
    int shown = 0;
    for (auto* label : strip->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      shown += label->isVisible() && !label->pixmap().isNull();
    return shown;
  };
  for (const int row : {0, 1, 0, 1}) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
    ASSERT_TRUE(processUntil([&] { return icons() == 3; })) << "row " << row << ": " << icons();
    EXPECT_EQ(details.appStackView()->arrangedSubviews().size(), 3u);
    EXPECT_EQ(details.layoutNameField()->stringValue(), row == 0 ? "Work" : "Home");
  }
}

// Saves while the window is open add rows to its list without a window of
// their own appearing on the screen, not even for a moment.
TEST_F(CustomizationWindowOnXTest, SavesShowNoOtherWindowWhileItIsOpen) {
  auto work = run("Work");
  ASSERT_TRUE(work);
  ASSERT_EQ(agent_->start(), "");
  save("First");
  openWindow();
  QListWidget* list = layoutList();
  ASSERT_NE(list, nullptr);

  TopLevelWatch watch(XSession::shared().display());
  ASSERT_TRUE(watch.open());
  for (int i = 1; i <= 20; ++i) {
    save("Layout " + std::to_string(i));
    ASSERT_TRUE(processUntil([&] { return list->count() == i + 1; })) << list->count();
  }
  processUntil([] { return false; }, 300ms);
  EXPECT_EQ(watch.seen(), std::vector<std::string>{});
}

// A new name typed without Return, then a click on another layout: the
// name is stored (which refills the list under the click) and the clicked
// layout is the one shown.
TEST_F(CustomizationWindowOnXTest, ARenameEndedByClickingAnotherLayoutKeepsBoth) {
  auto work = run("Work");
  ASSERT_TRUE(work);
  ASSERT_EQ(agent_->start(), "");
  save("Work");
  save("Home");
  auto& details = openWindow().splitViewController().details();
  ASSERT_TRUE(processUntil([&] { return layoutList()->count() == 2; }));
  typeName(0, "Office");

  QListWidget* list = layoutList();
  clickRow(list, 1);
  ASSERT_TRUE(processUntil([&] {
    return savedNames() == std::vector<std::string>{"Office", "Home"};
  })) << testing::PrintToString(savedNames());
  ASSERT_TRUE(processUntil([&] { return shownName(details) == "Home"; })) << shownName(details);
  const auto& outline =
      *controller_->splitViewController().listSplitViewItem().layoutListManager()->outlineView;
  EXPECT_EQ(outline.selectedRow(), 1);
  ASSERT_EQ(list->count(), 2);
  EXPECT_TRUE(list->item(1)->isSelected());
  EXPECT_FALSE(list->item(0)->isSelected());
}

// With more layouts than the list shows, scrolled to its end: a new name
// typed without Return, then a click on another row. The list stays where
// it was and the row clicked is the one selected and shown.
TEST_F(CustomizationWindowOnXTest, AClickEndingARenameInAScrolledListSelectsTheRowAimedAt) {
  ASSERT_EQ(agent_->start(), "");
  storeLayouts(40);
  auto& details = openWindow().splitViewController().details();
  QListWidget* list = layoutList();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(processUntil([&] { return list->count() == 40; }));
  QScrollBar* scroll = list->verticalScrollBar();
  scroll->setValue(scroll->maximum());
  processUntil([] { return false; }, 300ms);
  const int scrolled = scroll->value();
  ASSERT_GT(scrolled, 0);
  typeName(38, "Renamed");

  clickRow(list, 35);
  ASSERT_TRUE(processUntil([&] { return savedNames()[38] == "Renamed"; }))
      << testing::PrintToString(savedNames());
  ASSERT_TRUE(processUntil([&] { return shownName(details) == "Layout 35"; }))
      << shownName(details);
  const auto& outline =
      *controller_->splitViewController().listSplitViewItem().layoutListManager()->outlineView;
  EXPECT_EQ(outline.selectedRow(), 35);
  EXPECT_EQ(scroll->value(), scrolled);
  ASSERT_EQ(list->count(), 40);
  EXPECT_TRUE(list->item(35)->isSelected());
  EXPECT_FALSE(list->item(38)->isSelected());
}

// With hundreds of layouts, a save while the window is open and a rename by
// Return in it cost what a save with the window closed costs, and the few
// milliseconds the window's own redrawing takes: the list changes its
// changed rows only.
TEST_F(CustomizationWindowOnXTest, SavesAndRenamesWithHundredsOfLayoutsCostAsMuchAsAClosedWindow) {
  // The shortest of a few rounds, so that a busy machine's pauses drop out.
  constexpr int kRounds = 5;
  // Generous, for sanitizers and a loaded machine: a list rebuilt whole took
  // minutes here.
  constexpr double kRatioBound = 3;
  constexpr double kAllowanceSeconds = 0.1;
  constexpr std::size_t kLayouts = 300;
  auto work = run("Work");
  ASSERT_TRUE(work);
  ASSERT_EQ(agent_->start(), "");
  storeLayouts(kLayouts);
  // The names of the stored layouts, as the store announces them.
  std::vector<std::string> names;
  rx::DisposeBag bag;
  DefaultsStorage::shared()
      ->layoutListStream()
      .subscribe([&](const std::vector<Layout>& layouts) {
        names.clear();
        for (const auto& layout : layouts)
          names.push_back(layout.name);
      })
      .disposed(bag);
  ASSERT_TRUE(processUntil([&] { return names.size() == kLayouts; }));

  int saves = 0;
  auto fastestSave = [&] {
    double fastest = 1e9;
    for (int i = 0; i < kRounds; ++i) {
      const std::size_t before = names.size();
      const std::string name = "Saved " + std::to_string(saves++);
      const auto took =
          secondsUntil([&] { agent_->agent().handleURLs({"wendrix:save?name=" + name}); },
                       [&] { return names.size() == before + 1; }, 60s);
      EXPECT_TRUE(took) << name;
      fastest = std::min(fastest, took.value_or(fastest));
    }
    return fastest;
  };
  const double closed = fastestSave();

  auto& details = openWindow().splitViewController().details();
  QListWidget* list = layoutList();
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(processUntil([&] { return list->count() == static_cast<int>(names.size()); }));
  processUntil([] { return false; }, 300ms);
  const double open = fastestSave();
  EXPECT_EQ(list->count(), static_cast<int>(names.size()));

  double rename = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    const std::string typed = "Renamed " + std::to_string(i);
    typeName(i, typed);
    QLineEdit* edit = nameEdit();
    const auto took =
        secondsUntil([&] { QTest::keyClick(edit, Qt::Key_Return); },
                     [&] { return names[static_cast<std::size_t>(i)] == typed; }, 60s);
    EXPECT_TRUE(took) << typed;
    rename = std::min(rename, took.value_or(rename));
    EXPECT_EQ(shownName(details), typed);
  }
  std::cout << "save closed " << closed * 1e3 << " ms, open " << open * 1e3 << " ms, rename "
            << rename * 1e3 << " ms\n";
  EXPECT_LT(open, closed * kRatioBound + kAllowanceSeconds);
  EXPECT_LT(rename, closed * kRatioBound + kAllowanceSeconds);
}

}  // namespace
}  // namespace wendrix
