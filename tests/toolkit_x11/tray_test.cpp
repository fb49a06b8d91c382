#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <xcb/xcb.h>
#include <QApplication>
#include <QGlyphRun>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QSystemTrayIcon>
#include <QTextLayout>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "dispatch/manual_queue.h"
#include "qt_on_x.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/status_item.h"

extern char** environ;

// D-Bus, which Qt's tray support starts, keeps a buffer to the end.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
#endif

namespace toolkit::qt {
namespace {

// A tray host on the session's display, ended with the test.
struct Trayer {
  pid_t pid = -1;
  bool start() {
    char* argv[] = {const_cast<char*>("trayer"), const_cast<char*>("--edge"),
                    const_cast<char*>("top"), nullptr};
    return ::posix_spawnp(&pid, "trayer", nullptr, nullptr, argv, environ) == 0;
  }
  ~Trayer() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Whether a tray host owns the tray selection of the display now.
bool trayOwned() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  const std::string name = "_NET_SYSTEM_TRAY_S0";
  auto* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (!atom) return false;
  auto* owner = xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  const bool owned = owner && owner->owner != XCB_NONE;
  free(owner);
  free(atom);
  return owned;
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
      ASSERT_TRUE(processUntil(trayOwned, std::chrono::seconds(10)));
    }
    dispatch::ManualQueue queue;
    Application app(queue, {{}, {{"Menu Icon", WENDRIX_MENU_ICON}}, nullptr});
    QtBackend backend(app);
    auto item = app.makeStatusItem();
    item->setImage(app.imageNamed("Menu Icon"));
    auto fallbackShown = [&] {
      QWidget* fallback = backend.statusFallbackWidget(*item);
      return fallback && fallback->isVisible();
    };
    auto noFallback = [&] { return backend.statusFallbackWidget(*item) == nullptr; };
    if (!trayFirst) {
      EXPECT_TRUE(processUntil(fallbackShown, std::chrono::seconds(5)));
      ASSERT_TRUE(trayer->start());
    }
    EXPECT_TRUE(processUntil(noFallback, std::chrono::seconds(10)));
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    // The tray host goes, and comes back.
    trayer.reset();
    EXPECT_TRUE(processUntil(fallbackShown, std::chrono::seconds(5)));
    trayer = std::make_unique<Trayer>();
    ASSERT_TRUE(trayer->start());
    EXPECT_TRUE(processUntil(noFallback, std::chrono::seconds(10)));
    trayer.reset();
    EXPECT_TRUE(processUntil(fallbackShown, std::chrono::seconds(5)));
  }
}

}  // namespace
}  // namespace toolkit::qt
