// The agent's tray menu with many layouts and with names a user may type,
// opened from the tray at the top or the bottom of the screen (trayer under
// openbox, icewm's own taskbar: see tests/app_x11/CMakeLists.txt).

#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/menus/main_menu_provider.h"
#include "storage/defaults_storage.h"
#include "support/program_process.h"
#include "support/x_server_required.h"
#include "toolkit/menu.h"
#include "toolkit/status_item.h"
#include "x11_session/x_session.h"

// Last: Xlib's macros (Status, Bool) would break the headers above.
#include "app_x11/qt_agent.h"
#include "app_x11/x_desktop.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using qt_agent::processUntil;
using qt_agent::QtAgent;
using x11test::XSession;

const std::string kLongName(300, 'W');

// The layouts' names: a long one and some with characters Qt would read as
// markup, then numbered ones up to `count`.
std::vector<std::string> layoutNames(std::size_t count) {
  std::vector<std::string> names{kLongName, "Tom & Jerry", "tab\there", "<b>bold</b>"};
  for (std::size_t i = names.size(); i < count; ++i)
    names.push_back("Layout " + std::to_string(i));
  return names;
}

QAction* actionTitled(const QMenu& menu, const QString& title) {
  for (QAction* action : menu.actions())
    if (action->text() == title) return action;
  return nullptr;
}

// Every item of `menu` is in sight: the menu does not scroll.
bool allInSight(QMenu& menu) {
  for (QAction* action : menu.actions())
    if (!menu.rect().contains(menu.actionGeometry(action))) return false;
  return true;
}

// Whether `sub` opened beside `menu`: at most a few pixels over it, as
// Qt's style lays submenus.
bool beside(const QMenu& sub, const QMenu& menu) {
  return sub.geometry().intersected(menu.geometry()).width() <= 8;
}

std::string describe(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
         std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// Opens the submenu of `action` from the keyboard, as a user may.
QMenu* openSubmenu(QMenu& menu, QAction* action) {
  menu.setActiveAction(action);
  QTest::keyClick(&menu, Qt::Key_Right);
  QMenu* sub = action->menu();
  if (!sub || !processUntil([&] { return sub->isVisible(); })) return nullptr;
  return sub;
}

struct Case {
  const char* edge;
  std::size_t layouts;
};

class LongTrayMenuTest : public ::testing::TestWithParam<Case> {};

// Many layouts go into a submenu of "Saved layouts": the menu opens beside
// the icon at its top, with Save, Edit Layouts, Preferences and Quit in
// sight and nothing to scroll (so no scroll arrow ever brings Quit under the
// pointer); the submenu opens at its top beside the menu, and every layout in
// it is reachable from the keyboard. A long name keeps the menu narrow, so
// its submenu opens beside the menu too.
TEST_P(LongTrayMenuTest, OpensAtItsTopWithItsFixedItemsInSight) {
  auto& session = XSession::shared();
  if (!session.available()) {
    WENDRIX_NO_X_SERVER("No X session: " << session.problem());
  }
  const Case c = GetParam();
  QtAgent qtAgent(session.display(), "wendrix-long-menu");
  xlib_desktop::Desktop desktop(session.display());
  ASSERT_TRUE(desktop.open());
  // The window manager's own tray (icewm's taskbar), else trayer at the
  // case's edge.
  const bool wmTray = desktop.trayOwned();
  const char* wmEdgeSet = std::getenv("WENDRIX_TEST_TRAY_EDGE");
  const std::string wmEdge = wmEdgeSet ? wmEdgeSet : "bottom";
  if (wmTray && wmEdge != c.edge) GTEST_SKIP() << "the window manager's tray is at the " << wmEdge;
  std::optional<support::Process> trayer;
  if (!wmTray) {
    trayer.emplace(std::vector<std::string>{"trayer", "--edge", c.edge}, std::vector<std::string>{},
                   "/dev/null");
    ASSERT_TRUE(support::eventually([&] { return desktop.trayOwned(); }));
  }

  ASSERT_EQ(qtAgent.start(), "");
  std::vector<Layout> layouts;
  for (const auto& name : layoutNames(c.layouts)) {
    Layout layout;
    layout.name = name;
    layouts.push_back(layout);
  }
  DefaultsStorage::shared()->layouts().setValue(layouts);

  auto& backend = qtAgent.backend();
  const auto& item = qtAgent.agent().delegate()->statusItem();
  ASSERT_TRUE(processUntil([&] { return backend.statusFallbackWidget(*item) == nullptr; }));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const bool top = c.edge == std::string("top");
  // The menu opens once the icon sits in the tray at its edge (the tray host
  // may map at the top first).
  QMenu* menu = nullptr;
  QRect icon;
  for (int tries = 0; tries < 100; ++tries) {
    ASSERT_TRUE(item->userClick());
    menu = qobject_cast<QMenu*>(backend.menuWidget(*item->menu()));
    ASSERT_NE(menu, nullptr);
    const toolkit::Rect f = item->button()->window()->frame();
    icon = QRect(static_cast<int>(f.origin.x), static_cast<int>(f.origin.y),
                 static_cast<int>(f.size.width), static_cast<int>(f.size.height));
    if (icon.x() > 0 && (icon.center().y() < screen.center().y()) == top) break;
    menu->hide();
    processUntil([] { return false; }, 100ms);
  }
  ASSERT_TRUE(processUntil([&] { return menu->isVisible(); }));

  const QRect placed = menu->geometry();
  EXPECT_FALSE(placed.intersects(icon));
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(placed));
  EXPECT_TRUE(allInSight(*menu)) << "the menu scrolls";
  for (const char* fixed : {"Save windows layout...", "Preferences...", "Quit"})
    EXPECT_NE(actionTitled(*menu, fixed), nullptr) << fixed;
  EXPECT_LE(placed.width(), screen.width() / 2);
  EXPECT_EQ(actionTitled(*menu, "Layout 4") != nullptr,
            c.layouts <= MainMenuProvider::kMostLayoutsListed);

  // Where the layouts are: the menu itself, or the submenu of the header.
  QMenu* layoutsMenu = menu;
  if (QAction* header = actionTitled(*menu, "Saved layouts"); header && header->menu()) {
    layoutsMenu = openSubmenu(*menu, header);
    ASSERT_NE(layoutsMenu, nullptr);
    EXPECT_TRUE(beside(*layoutsMenu, *menu))
        << describe(layoutsMenu->geometry()) << " over " << describe(placed);
    const QList<QAction*> listed = layoutsMenu->actions();
    ASSERT_EQ(static_cast<std::size_t>(listed.size()), c.layouts);
    EXPECT_TRUE(layoutsMenu->rect().contains(layoutsMenu->actionGeometry(listed.front())))
        << "the submenu opens scrolled";
    layoutsMenu->setActiveAction(listed.back());
    EXPECT_TRUE(layoutsMenu->rect().contains(layoutsMenu->actionGeometry(listed.back())));
    EXPECT_EQ(actionTitled(*layoutsMenu, "Quit"), nullptr);
  }
  // Names as typed, on one line; the long one elided.
  EXPECT_NE(actionTitled(*layoutsMenu, "Tom && Jerry"), nullptr);
  EXPECT_NE(actionTitled(*layoutsMenu, "tab here"), nullptr);
  EXPECT_NE(actionTitled(*layoutsMenu, "<b>bold</b>"), nullptr);
  QAction* longOne = nullptr;
  for (QAction* action : layoutsMenu->actions())
    if (action->text().startsWith("WWW")) longOne = action;
  ASSERT_NE(longOne, nullptr);
  EXPECT_TRUE(longOne->text().contains(QChar(0x2026)));
  EXPECT_LE(layoutsMenu->width(), screen.width() / 2);
  QMenu* longSub = openSubmenu(*layoutsMenu, longOne);
  ASSERT_NE(longSub, nullptr);
  EXPECT_TRUE(beside(*longSub, *layoutsMenu))
      << describe(longSub->geometry()) << " over " << describe(layoutsMenu->geometry());
  EXPECT_NE(actionTitled(*longSub, "Restore layout"), nullptr);
  menu->hide();
  EXPECT_TRUE(processUntil([&] { return !item->menu()->isOpen(); }));
}

INSTANTIATE_TEST_SUITE_P(Trays, LongTrayMenuTest,
                         ::testing::Values(Case{"top", 5}, Case{"top", 40}, Case{"bottom", 5},
                                           Case{"bottom", 40}, Case{"bottom", 300},
                                           Case{"top", 300}),
                         [](const auto& param) {
                           return std::string(param.param.edge) + "_" +
                                  std::to_string(param.param.layouts);
                         });

}  // namespace
}  // namespace wendrix
