#include "toolkit/qt/qt_xcb.h"

#include <QGuiApplication>
#include <cstdlib>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace toolkit::qt::xcb {
namespace {

QNativeInterface::QX11Application* x11() {
  auto* app = qGuiApp;
  return app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

}  // namespace

xcb_connection_t* connection() {
  auto* native = x11();
  return native ? native->connection() : nullptr;
}

int screenNumber() {
  auto* native = x11();
  if (!native) return 0;
  // Qt opens its connection through Xlib where it can and shows its windows
  // on that display's default screen.
  if (Display* display = native->display()) return XDefaultScreen(display);
  // Otherwise it connected as xcb does, reading DISPLAY the same way.
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  const bool parsed = xcb_parse_display(nullptr, &host, &display, &screen) != 0;
  std::free(host);
  return parsed ? screen : 0;
}

const xcb_screen_t* screen(xcb_connection_t* connection) {
  if (!connection) return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = screenNumber(); i > 0 && it.rem; --i)
    xcb_screen_next(&it);
  return it.rem ? it.data : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
  if (!connection) return XCB_ATOM_NONE;
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()),
      nullptr);
  const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return found;
}

}  // namespace toolkit::qt::xcb
