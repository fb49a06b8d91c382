// The agent built in this process on the X session and shown through the Qt
// backend: the user opens the tray menu and chooses a saved layout's
// "Restore layout", which places the fixture client's real windows.

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "storage/defaults_storage.h"
#include "support/x_server_required.h"
#include "toolkit/menu.h"
#include "toolkit/status_item.h"
#include "x11_session/x_session.h"

// Last: Xlib's macros (Status, Bool) would break the headers above.
#include "app_x11/qt_agent.h"
#include "app_x11/x_desktop.h"

// D-Bus, which Qt's tray support starts in this process, keeps a buffer to
// the end.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
#endif

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using qt_agent::processUntil;
using qt_agent::QtAgent;
using x11test::FixtureClient;
using x11test::XSession;
using xlib_desktop::describe;
using xlib_desktop::Desktop;
using xlib_desktop::sameFrame;

std::size_t countOf(const tlm::ScopedRecordingAnalytics& analytics, std::string_view name) {
  std::size_t count = 0;
  for (const auto& event : analytics.events())
    count += event.name == name;
  return count;
}

QAction* actionTitled(QMenu& menu, const QString& title) {
  for (QAction* action : menu.actions()) {
    if (action->text() == title) return action;
  }
  return nullptr;
}

TEST(AgentTrayMenuTest, RestoreLayoutChosenInTheTrayMenuPlacesRealWindows) {
  auto& session = XSession::shared();
  if (!session.available()) {
    WENDRIX_NO_X_SERVER("No X session: " << session.problem());
  }

  QtAgent qtAgent(session.display(), "wendrix-tray-menu");

  auto client = FixtureClient::start({"--gtk-id", "org.example.Fixture",  //
                                      "--window", "Alpha", "--document", "alpha.txt", "--geometry",
                                      "300x200+40+60",  //
                                      "--window", "Beta", "--document", "beta.txt", "--geometry",
                                      "320x220+420+300"});
  ASSERT_TRUE(client);
  Desktop desktop(session.display());
  ASSERT_TRUE(desktop.open());

  ASSERT_EQ(qtAgent.start(), "");
  auto& agent = qtAgent.agent();
  auto& backend = qtAgent.backend();
  const auto& analytics = qtAgent.analytics();

  // Save the windows where they are, then move them away.
  agent.handleURLs({"wendrix:save?name=Work"});
  std::map<std::string, Rect> saved;
  ASSERT_TRUE(processUntil([&] {
    const auto layouts = DefaultsStorage::shared()->loadLayouts();
    if (layouts.size() != 1 || layouts[0].apps.size() != 1) return false;
    for (const IWindow& w : layouts[0].apps[0].windows)
      saved[w.doc.value_or("")] = w.rect;
    return true;
  })) << "no layout was saved";
  auto windows = desktop.windowsByDocument();
  ASSERT_EQ(saved.size(), 2u);
  ASSERT_EQ(windows.size(), 2u);
  desktop.move(windows["alpha.txt"], 500, 500);
  desktop.move(windows["beta.txt"], 10, 20);
  ASSERT_TRUE(processUntil([&] {
    return !sameFrame(desktop.shown(windows["alpha.txt"]).frame, saved["alpha.txt"]) &&
           !sameFrame(desktop.shown(windows["beta.txt"]).frame, saved["beta.txt"]);
  }));

  // A click on the status item opens its menu (in the fallback window when
  // the desktop has no tray); it lists the layout saved after launch.
  const auto& item = agent.delegate()->statusItem();
  if (QWidget* fallback = backend.statusFallbackWidget(*item)) {
    auto* button = fallback->findChild<QToolButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
  } else {
    ASSERT_TRUE(item->userClick());
  }
  ASSERT_TRUE(item->menu());
  auto* menu = qobject_cast<QMenu*>(backend.menuWidget(*item->menu()));
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(processUntil([&] { return menu->isVisible(); }));
  QAction* work = actionTitled(*menu, "Work");
  ASSERT_NE(work, nullptr);
  ASSERT_NE(work->menu(), nullptr);
  QAction* restore = actionTitled(*work->menu(), "Restore layout");
  ASSERT_NE(restore, nullptr);
  ASSERT_TRUE(restore->isEnabled());

  // As Qt does for a chosen item: the menus close, then the action runs.
  menu->hide();
  restore->trigger();

  // The restore has ended (nothing of it is left running) and the windows
  // are where they were saved.
  const bool restored = processUntil([&] {
    if (countOf(analytics, "Layout_Restored") == 0) return false;
    for (const auto& [doc, w] : windows) {
      if (!sameFrame(desktop.shown(w).frame, saved[doc])) return false;
    }
    return true;
  });
  for (const auto& [doc, w] : windows) {
    const auto frame = desktop.shown(w).frame;
    EXPECT_TRUE(sameFrame(frame, saved[doc]))
        << doc << " at " << describe(frame) << ", saved at " << saved[doc].x << "," << saved[doc].y;
  }
  EXPECT_TRUE(restored);
  EXPECT_FALSE(item->menu()->isOpen());
}

}  // namespace
}  // namespace wendrix
