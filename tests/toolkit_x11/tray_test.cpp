#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <xcb/xcb.h>
#include <QApplication>
#include <QGlyphRun>
#include <QImage>
#include <QMenu>
#include <QPainterPath>
#include <QRawFont>
#include <QSystemTrayIcon>
#include <QTextLayout>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/manual_queue.h"
#include "qt_on_x.h"
#include "support/scoped_environment.h"
#include "toolkit/application.h"
#include "toolkit/menu.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/qt/qt_xcb.h"
#include "toolkit/status_item.h"
#include "toolkit/window.h"

extern char** environ;

// D-Bus, which Qt's tray support starts, keeps a buffer to the end.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
#endif

namespace toolkit::qt {
namespace {

// A tray host on the session's display, ended with the test; a panel that
// reserves its strip of the screen when `strut`.
struct Trayer {
  pid_t pid = -1;
  bool start(const char* edge = "top", bool strut = false) {
    std::vector<char*> argv = {const_cast<char*>("trayer"), const_cast<char*>("--edge"),
                               const_cast<char*>(edge)};
    if (strut) {
      for (const char* option : {"--SetDockType", "true", "--SetPartialStrut", "true"})
        argv.push_back(const_cast<char*>(option));
    }
    argv.push_back(nullptr);
    return ::posix_spawnp(&pid, "trayer", nullptr, nullptr, argv.data(), environ) == 0;
  }
  ~Trayer() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Whether a tray host owns the tray selection of the display now.
bool trayOwned() {
  xcb_connection_t* connection = xcb::connection();
  if (!connection) return false;
  const xcb_atom_t atom = xcb::atom(connection, "_NET_SYSTEM_TRAY_S0");
  if (atom == XCB_ATOM_NONE) return false;
  auto* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
  const bool owned = owner && owner->owner != XCB_NONE;
  free(owner);
  return owned;
}

// A status item with the menu icon, shown through the Qt backend.
struct StatusItemOnX {
  StatusItemOnX() { item->setImage(app.imageNamed("Menu Icon")); }

  dispatch::ManualQueue queue;
  Application app{queue, {{}, {{"Menu Icon", WENDRIX_MENU_ICON}}, nullptr}};
  QtBackend backend{app};
  std::shared_ptr<StatusItem> item = app.makeStatusItem();
};

// Where a window is on screen as the X server has it, with the title bar the
// window manager put above it when `withTitleBar`. (Borders do not count: a
// window manager may leave those of a maximized window outside the screen's
// free area.)
QRect onScreen(const QWidget& widget, bool withTitleBar) {
  xcb_connection_t* connection = xcb::connection();
  const auto window = static_cast<xcb_window_t>(widget.winId());
  auto* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (!geometry) return {};
  auto* origin = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, geometry->root, 0, 0), nullptr);
  QRect rect(origin ? QPoint(origin->dst_x, origin->dst_y) : QPoint(),
             QSize(geometry->width, geometry->height));
  free(origin);
  free(geometry);
  if (!withTitleBar) return rect;
  auto* extents = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, xcb::atom(connection, "_NET_FRAME_EXTENTS"),
                       XCB_ATOM_CARDINAL, 0, 4),
      nullptr);
  if (extents && xcb_get_property_value_length(extents) == 16) {
    const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(extents));
    // Left, right, top and bottom: the top one is the title bar and a border
    // as wide as the side ones.
    rect.setTop(rect.top() - static_cast<int>(e[2] - e[0]));
  }
  free(extents);
  return rect;
}

// "NEW:" items begin with U+1F31F: the font fallback finds a font that has it.
TEST_F(QtOnXTest, TheGlowingStarHasAGlyph) {
  QTextLayout layout(QString::fromUtf8("\U0001F31F NEW: Hide layout windows"));
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  bool found = false;
  for (const QGlyphRun& run : layout.glyphRuns(0, 2)) {
    for (quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) continue;
      const QPainterPath outline = run.rawFont().pathForGlyph(glyph);
      const QImage image = run.rawFont().alphaMapForGlyph(glyph);
      found = found || !outline.isEmpty() || !image.isNull();
    }
    EXPECT_FALSE(run.glyphIndexes().contains(0)) << run.rawFont().familyName().toStdString();
  }
  EXPECT_TRUE(found);
}

// The fallback window shows exactly while no tray is there: from the start
// or from when the tray host went away, until a tray (re)appears.
TEST_F(QtOnXTest, FallbackWindowWhileNoTrayIsThere) {
  for (const bool trayFirst : {false, true}) {
    SCOPED_TRACE(trayFirst ? "a tray at start" : "no tray at start");
    auto trayer = std::make_unique<Trayer>();
    if (trayFirst) {
      ASSERT_TRUE(trayer->start());
      ASSERT_TRUE(processUntil(trayOwned));
    }
    StatusItemOnX status;
    QtBackend& backend = status.backend;
    auto& item = status.item;
    auto fallbackShown = [&] {
      QWidget* fallback = backend.statusFallbackWidget(*item);
      return fallback && fallback->isVisible();
    };
    auto noFallback = [&] { return backend.statusFallbackWidget(*item) == nullptr; };
    if (!trayFirst) {
      EXPECT_TRUE(processUntil(fallbackShown));
      ASSERT_TRUE(trayer->start());
    }
    EXPECT_TRUE(processUntil(noFallback));
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    // The tray host goes, and comes back.
    trayer.reset();
    EXPECT_TRUE(processUntil(fallbackShown));
    trayer = std::make_unique<Trayer>();
    ASSERT_TRUE(trayer->start());
    EXPECT_TRUE(processUntil(noFallback));
    trayer.reset();
    EXPECT_TRUE(processUntil(fallbackShown));
  }
}

// A status menu opens beside the tray icon, never over it (a click's release
// would choose the item under the pointer), within the screen's free area,
// and a menu taller than that scrolls to its last item.
TEST_F(QtOnXTest, AStatusMenuOpensBesideTheIconAndEveryItemIsReachable) {
  const struct {
    const char* edge;
    int items;
  } cases[] = {{"top", 5}, {"top", 40}, {"top", 300}, {"bottom", 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edge) + ", " + std::to_string(c.items) + " items");
    Trayer trayer;
    ASSERT_TRUE(trayer.start(c.edge));
    ASSERT_TRUE(processUntil(trayOwned));
    StatusItemOnX status;
    QtBackend& backend = status.backend;
    auto& item = status.item;
    auto menu = std::make_shared<Menu>();
    for (int i = 0; i < c.items; ++i)
      menu->addItem(MenuItem::make("Layout " + std::to_string(i), [](MenuItem&) {}));
    menu->addItem(MenuItem::separator());
    menu->addItem(MenuItem::make("Quit", [](MenuItem&) {}));
    item->setMenu(menu);
    // The menu opens once the icon is in the tray at the tray's edge (the
    // tray host may map at the top first). Opening it tells the item where
    // its icon is.
    auto iconFrame = [&] { return item->button()->window()->frame(); };
    const bool top = c.edge == std::string("top");
    const int middle = QGuiApplication::primaryScreen()->geometry().center().y();
    auto atEdge = [&] {
      const Rect at = iconFrame();
      return at.origin.x > 0 && (at.origin.y < middle) == top;
    };
    QMenu* shown = nullptr;
    for (int tries = 0; tries < 100; ++tries) {
      ASSERT_TRUE(item->userClick());
      shown = qobject_cast<QMenu*>(backend.menuWidget(*menu));
      ASSERT_NE(shown, nullptr);
      if (atEdge()) break;
      shown->hide();
      processUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(atEdge());
    const Rect f = iconFrame();
    const QRect icon(static_cast<int>(f.origin.x), static_cast<int>(f.origin.y),
                     static_cast<int>(f.size.width), static_cast<int>(f.size.height));
    ASSERT_TRUE(processUntil([&] { return shown->isVisible(); }));
    const QRect placed = shown->geometry();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(placed));
    EXPECT_FALSE(placed.intersects(icon));
    EXPECT_LE(std::abs(top ? placed.top() - icon.bottom() : icon.top() - placed.bottom()), 1);
    QAction* last = shown->actions().back();
    shown->setActiveAction(last);
    EXPECT_TRUE(shown->rect().contains(shown->actionGeometry(last)));
    shown->hide();
  }
}

// Without a tray, the fallback window sits at the top right of the screen and
// keeps out of other windows' way: a maximized window's title bar (with its
// buttons) stops short of it,
// whether it was maximized before the fallback came or after. Its menu opens
// right under it. Also run under icewm (tests/toolkit_x11/CMakeLists.txt).
TEST_F(QtOnXTest, TheFallbackWindowKeepsOutOfTheWayAndItsMenuOpensAtIt) {
  ASSERT_TRUE(processUntil([] { return !trayOwned(); }))
      << "the window manager keeps a tray: the fallback window cannot show";
  for (const bool maximizedFirst : {false, true}) {
    SCOPED_TRACE(maximizedFirst ? "maximized first" : "fallback first");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The strip the fallback window of a round before kept is free again.
    ASSERT_TRUE(processUntil([&] {
      return QGuiApplication::primaryScreen()->availableGeometry().top() == screen.top();
    }));
    QWidget other;
    other.setWindowTitle("Maximized");
    auto maximize = [&] {
      other.showMaximized();
      return processUntil([&] { return onScreen(other, true).width() >= screen.width() * 9 / 10; });
    };
    if (maximizedFirst) {
      ASSERT_TRUE(maximize());
    }

    StatusItemOnX status;
    QtBackend& backend = status.backend;
    auto& item = status.item;
    auto menu = std::make_shared<Menu>();
    menu->addItem(MenuItem::make("Save windows layout...", [](MenuItem&) {}));
    menu->addItem(MenuItem::make("Quit", [](MenuItem&) {}));
    item->setMenu(menu);
    QWidget* fallback = nullptr;
    QRect strip;
    ASSERT_TRUE(processUntil([&] {
      fallback = backend.statusFallbackWidget(*item);
      if (!fallback || !fallback->isVisible()) return false;
      strip = onScreen(*fallback, false);
      return strip.right() == screen.right() && strip.top() >= screen.top();
    }));
    if (!maximizedFirst) {
      ASSERT_TRUE(maximize());
    }
    EXPECT_TRUE(processUntil([&] { return !onScreen(other, true).intersects(strip); }))
        << "the maximized window's title bar lies under the fallback window";

    ASSERT_TRUE(item->userClick());
    auto* shown = qobject_cast<QMenu*>(backend.menuWidget(*menu));
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(processUntil([&] { return shown->isVisible(); }));
    const QRect placed = shown->geometry();
    EXPECT_EQ(placed.top(), strip.bottom() + 1);
    EXPECT_LE(placed.left(), strip.right());
    EXPECT_GE(placed.right(), strip.left());
    shown->hide();
  }
}

// The first `count` numbers of the property `name` of `window` (the root's,
// when none), of type `type` (CARDINAL when none); empty when unset.
std::vector<uint32_t> cardinals(const char* name, xcb_window_t window, uint32_t count,
                                const char* type = nullptr) {
  xcb_connection_t* connection = xcb::connection();
  if (window == XCB_NONE) window = xcb::screen(connection)->root;
  auto* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, window, xcb::atom(connection, name),
                       type ? xcb::atom(connection, type) : xcb_atom_t{XCB_ATOM_CARDINAL}, 0,
                       count),
      nullptr);
  std::vector<uint32_t> values;
  if (reply && reply->format == 32) {
    const auto* first = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    values.assign(first, first + xcb_get_property_value_length(reply) / 4);
  }
  free(reply);
  return values;
}

// The first number of the property `name` of `window` (the root's, when
// none), of type `type` (CARDINAL when none); none when unset.
std::optional<uint32_t> cardinal(const char* name, xcb_window_t window = XCB_NONE,
                                 const char* type = nullptr) {
  const auto values = cardinals(name, window, 1, type);
  return values.size() == 1 ? std::optional<uint32_t>(values[0]) : std::nullopt;
}

// Asks the window manager for virtual desktop `number`, as a pager does.
void switchToDesktop(uint32_t number) {
  xcb_connection_t* connection = xcb::connection();
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = xcb::screen(connection)->root;
  event.type = xcb::atom(connection, "_NET_CURRENT_DESKTOP");
  event.data.data32[0] = number;
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection, 0, event.window,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

bool viewable(const QWidget& widget) {
  xcb_connection_t* connection = xcb::connection();
  auto* attributes = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(widget.winId())),
      nullptr);
  const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  free(attributes);
  return shown;
}

// The fallback window of `status` once the window manager shows it; none
// when it does not in time.
QWidget* shownFallback(StatusItemOnX& status) {
  QWidget* fallback = nullptr;
  const bool shown = processUntil(
      [&] {
        fallback = status.backend.statusFallbackWidget(*status.item);
        return fallback && viewable(*fallback);
      },
      std::chrono::seconds(5));
  return shown ? fallback : nullptr;
}

// Without a tray, the fallback window is the only way to Wendrix: it is on
// every virtual desktop, also when shown again after it was hidden (a window
// manager forgets a withdrawn window's desktop). Also run under icewm.
TEST_F(QtOnXTest, TheFallbackWindowIsOnEveryDesktop) {
  ASSERT_TRUE(processUntil([] { return !trayOwned(); }))
      << "the window manager keeps a tray: the fallback window cannot show";
  ASSERT_GE(cardinal("_NET_NUMBER_OF_DESKTOPS").value_or(0), 3u);
  struct BackToFirst {
    ~BackToFirst() {
      switchToDesktop(0);
      processUntil([] { return cardinal("_NET_CURRENT_DESKTOP") == 0u; });
    }
  } backToFirst;
  StatusItemOnX status;
  QWidget* fallback = shownFallback(status);
  ASSERT_NE(fallback, nullptr);
  for (const bool shownAgain : {false, true}) {
    SCOPED_TRACE(shownAgain ? "shown again" : "first shown");
    if (shownAgain) {
      fallback->hide();
      // Shown again once the window manager let it go, as a program should.
      ASSERT_TRUE(processUntil([&] {
        return !viewable(*fallback) &&
               cardinal("WM_STATE", static_cast<xcb_window_t>(fallback->winId()), "WM_STATE")
                       .value_or(0) == 0;
      }));
      fallback->show();
      ASSERT_TRUE(processUntil([&] { return viewable(*fallback); }));
    }
    for (const uint32_t desktop : {1u, 2u, 0u}) {
      SCOPED_TRACE("desktop " + std::to_string(desktop));
      switchToDesktop(desktop);
      ASSERT_TRUE(processUntil([&] { return cardinal("_NET_CURRENT_DESKTOP") == desktop; }));
      // The window manager unmaps the windows of other desktops.
      EXPECT_TRUE(processUntil([&] {
        return viewable(*fallback) &&
               cardinal("_NET_WM_DESKTOP", static_cast<xcb_window_t>(fallback->winId())) ==
                   0xFFFFFFFFu;
      })) << "_NET_WM_DESKTOP "
          << cardinal("_NET_WM_DESKTOP", static_cast<xcb_window_t>(fallback->winId())).value_or(0);
    }
  }
}

// When the tray host goes, the fallback window comes flush with the top
// right corner of the screen and reserves its own height there, whatever
// free area the window manager still gives for the tray host's strip (icewm
// keeps it a while). Also run under icewm.
TEST_F(QtOnXTest, TheFallbackWindowIsFlushWithTheTopEdgeOnceTheTrayIsGone) {
  auto trayer = std::make_unique<Trayer>();
  ASSERT_TRUE(trayer->start("top", true));
  ASSERT_TRUE(processUntil(trayOwned, std::chrono::seconds(10)));
  StatusItemOnX status;
  ASSERT_TRUE(processUntil(
      [&] {
        return status.backend.statusFallbackWidget(*status.item) == nullptr &&
               QGuiApplication::primaryScreen()->availableGeometry().top() > 0;
      },
      std::chrono::seconds(10)))
      << "the tray host reserved no strip";
  trayer.reset();

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QWidget* fallback = shownFallback(status);
  ASSERT_NE(fallback, nullptr);
  const QRect placed = onScreen(*fallback, false);
  EXPECT_EQ(placed.top(), screen.top());
  EXPECT_EQ(placed.right(), screen.right());
  // The top strip, as deep as the window, along the window's width.
  const auto window = static_cast<xcb_window_t>(fallback->winId());
  const std::vector<uint32_t> strut = {0,
                                       0,
                                       static_cast<uint32_t>(placed.height()),
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       static_cast<uint32_t>(placed.left()),
                                       static_cast<uint32_t>(placed.right()),
                                       0,
                                       0};
  EXPECT_EQ(cardinals("_NET_WM_STRUT_PARTIAL", window, 12), strut);
  EXPECT_EQ(cardinals("_NET_WM_STRUT", window, 4),
            std::vector<uint32_t>(strut.begin(), strut.begin() + 4));
  // The window manager gives the rest of the screen to other windows.
  EXPECT_TRUE(processUntil(
      [&] {
        return QGuiApplication::primaryScreen()->availableGeometry().top() == placed.bottom() + 1;
      },
      std::chrono::seconds(5)))
      << "the free area begins at " << QGuiApplication::primaryScreen()->availableGeometry().top();
}

// The tray watch follows the tray of the X screen Qt's connection shows,
// whatever DISPLAY says (a host such as 10.0.0.1 holds dots of its own).
TEST_F(QtOnXTest, TheXScreenIsTheOneOfQtsConnection) {
  xcb_connection_t* connection = xcb::connection();
  ASSERT_NE(connection, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  support::ScopedEnvironment environment({{"DISPLAY", "10.0.0.1:0"}});
  EXPECT_EQ(xcb::screenNumber(), 0);
  ASSERT_NE(xcb::screen(connection), nullptr);
  EXPECT_EQ(xcb::screen(connection)->root, root);
}

}  // namespace
}  // namespace toolkit::qt
