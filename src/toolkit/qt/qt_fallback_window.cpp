#include "toolkit/qt/qt_fallback_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QScreen>
#include <QToolButton>
#include <array>
#include <cstdlib>
#include <string>

#include <xcb/xcb.h>

namespace toolkit::qt {
namespace {

xcb_connection_t* xConnection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t intern(xcb_connection_t* connection, const std::string& name) {
  auto reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

}  // namespace

FallbackWindow::FallbackWindow(std::function<void()> clicked)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      button_(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  button_->setIconSize(QSize(22, 22));
  button_->setAutoRaise(true);
  QObject::connect(button_, &QToolButton::clicked, this,
                   [clicked = std::move(clicked)] { clicked(); });
  layout->addWidget(button_);
  // The size is the icon button's, whatever the icon: place the window once,
  // before it is shown.
  setFixedSize(sizeHint());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.right() + 1 - width(), area.top());
  }
  reserveStrip();
}

void FallbackWindow::setIcon(const QIcon& icon) {
  button_->setIcon(icon);
}

void FallbackWindow::setButtonToolTip(const QString& toolTip) {
  button_->setToolTip(toolTip);
}

QRect FallbackWindow::screenGeometry() const {
  xcb_connection_t* connection = xConnection();
  if (!connection || !testAttribute(Qt::WA_WState_Created)) return frameGeometry();
  const auto window = static_cast<xcb_window_t>(winId());
  auto geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (!geometry) return frameGeometry();
  const QSize size(geometry->width, geometry->height);
  auto origin = xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, geometry->root, 0, 0), nullptr);
  free(geometry);
  if (!origin) return frameGeometry();
  const QRect onScreen(QPoint(origin->dst_x, origin->dst_y), size);
  free(origin);
  return onScreen;
}

// A dock window with a strut: window managers keep docks above normal windows
// and give maximized windows the screen without the struts.
void FallbackWindow::reserveStrip() {
  xcb_connection_t* connection = xConnection();
  if (!connection) return;
  // The window must exist before the window manager sees it mapped.
  const auto window = static_cast<xcb_window_t>(winId());
  const xcb_atom_t dock = intern(connection, "_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                      intern(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
  // Reserved are the left, right, top and bottom strips of the whole X
  // screen, then where each runs along its edge: here only a top strip as
  // deep as the window reaches down, along the window's width.
  const QRect r = geometry();
  std::array<uint32_t, 12> strut{};
  strut[2] = static_cast<uint32_t>(r.bottom() + 1);
  strut[8] = static_cast<uint32_t>(r.left());
  strut[9] = static_cast<uint32_t>(r.right());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                      intern(connection, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                      strut.data());
  // The older form, for window managers that only know it.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                      intern(connection, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut.data());
  xcb_flush(connection);
}

}  // namespace toolkit::qt
