#pragma once

// Qt's own X connection, for what Qt leaves to the program: hints to the
// window manager and the system tray's selection. All of it answers "none"
// when Qt does not run on X.

#include <string_view>

#include <xcb/xcb.h>

namespace toolkit::qt::xcb {

// The connection Qt talks to the X server on; none when Qt is not on X.
xcb_connection_t* connection();
// The number of the X screen Qt shows its windows on: the one its
// connection was opened for (":0.1" gives 1, "10.0.0.1:0" gives 0).
int screenNumber();
// That screen of `connection`; none when the server has no such screen.
const xcb_screen_t* screen(xcb_connection_t* connection);
// The atom named `name`; XCB_ATOM_NONE when the server does not answer.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name);

}  // namespace toolkit::qt::xcb
