#include "toolkit/qt/qt_fallback_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "toolkit/qt/qt_xcb.h"

namespace toolkit::qt {
namespace {

// EWMH's desktop number for "on every desktop".
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// A request about `window` to the window manager, as EWMH sends them: a
// client message to the root window.
void askWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                      std::array<uint32_t, 5> data) {
  const xcb_screen_t* screen = xcb::screen(connection);
  if (!screen) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  for (std::size_t i = 0; i < data.size(); ++i)
    event.data.data32[i] = data[i];
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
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
  // before it is shown. At the screen's corner, not the free area's: that
  // may still leave out the strip of a tray host that has just gone, and the
  // window reserves its own strip.
  setFixedSize(sizeHint());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect whole = screen->geometry();
    move(whole.right() + 1 - width(), whole.top());
  }
  reserveStrip();
  stayOnEveryDesktop();
}

void FallbackWindow::showEvent(QShowEvent* event) {
  // Sent before the window is mapped (again).
  asked_ = 0;
  stayOnEveryDesktop();
  QWidget::showEvent(event);
}

bool FallbackWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  constexpr int kMostRequests = 3;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  xcb_connection_t* connection = xcb::connection();
  if (eventType == "xcb_generic_event_t" && connection && isVisible() && asked_ < kMostRequests &&
      (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
    const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
    if (change->window == static_cast<xcb_window_t>(winId()) &&
        change->atom == xcb::atom(connection, "_NET_WM_DESKTOP") &&
        change->state == XCB_PROPERTY_NEW_VALUE) {
      auto* reply = xcb_get_property_reply(
          connection,
          xcb_get_property(connection, 0, change->window, change->atom, XCB_ATOM_CARDINAL, 0, 1),
          nullptr);
      const bool everywhere =
          reply && xcb_get_property_value_length(reply) == 4 &&
          *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == kAllDesktops;
      free(reply);
      if (!everywhere) {
        ++asked_;
        stayOnEveryDesktop();
      }
    }
  }
  return QWidget::nativeEvent(eventType, message, result);
}

void FallbackWindow::setIcon(const QIcon& icon) {
  button_->setIcon(icon);
}

void FallbackWindow::setButtonToolTip(const QString& toolTip) {
  button_->setToolTip(toolTip);
}

QRect FallbackWindow::screenGeometry() const {
  xcb_connection_t* connection = xcb::connection();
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
  xcb_connection_t* connection = xcb::connection();
  if (!connection) return;
  // The window must exist before the window manager sees it mapped.
  const auto window = static_cast<xcb_window_t>(winId());
  const xcb_atom_t dock = xcb::atom(connection, "_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                      xcb::atom(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
  // Reserved are the left, right, top and bottom strips of the whole X
  // screen, then where each runs along its edge: here only a top strip as
  // deep as the window reaches down, along the window's width.
  const QRect r = geometry();
  std::array<uint32_t, 12> strut{};
  strut[2] = static_cast<uint32_t>(r.bottom() + 1);
  strut[8] = static_cast<uint32_t>(r.left());
  strut[9] = static_cast<uint32_t>(r.right());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                      xcb::atom(connection, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                      strut.data());
  // The older form, for window managers that only know it.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                      xcb::atom(connection, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4,
                      strut.data());
  xcb_flush(connection);
}

void FallbackWindow::stayOnEveryDesktop() {
  xcb_connection_t* connection = xcb::connection();
  if (!connection) return;
  const auto window = static_cast<xcb_window_t>(winId());
  const xcb_atom_t desktop = xcb::atom(connection, "_NET_WM_DESKTOP");
  const xcb_atom_t state = xcb::atom(connection, "_NET_WM_STATE");
  const xcb_atom_t sticky = xcb::atom(connection, "_NET_WM_STATE_STICKY");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1,
                      &kAllDesktops);
  // Added to the states already there: Qt adds its own when it maps the
  // window and keeps the others.
  std::vector<xcb_atom_t> states;
  if (auto* reply = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 32),
          nullptr)) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    if (reply->format == 32) states.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
    free(reply);
  }
  if (std::find(states.begin(), states.end(), sticky) == states.end()) states.push_back(sticky);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(states.size()), states.data());
  // A window manager reads the properties when it takes the window in; one
  // that manages it already takes requests. The second word of each is the
  // source: 1, an application.
  askWindowManager(connection, window, desktop, {kAllDesktops, 1, 0, 0, 0});
  constexpr uint32_t kAdd = 1;
  askWindowManager(connection, window, state, {kAdd, sticky, 0, 1, 0});
  xcb_flush(connection);
}

}  // namespace toolkit::qt
