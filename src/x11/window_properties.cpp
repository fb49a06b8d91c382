/*
 * Reads from the X server what the desktop needs of a window: frame, type, titles, states, focus
 * rule, closability, and the hints that tie a window to its application. Requests are wrapped in
 * PendingReply and PropertyRead, so they can be sent before any reply is awaited. readAll() sends
 * every first read for all windows, then takes the replies in order. It then sends the WM_NAME
 * fallbacks and collects them in a second round. The single-fact methods send their own requests
 * and wait for the replies. A window whose frame cannot be read is taken as gone.
 */
#include "x11/window_properties.h"

#include <unistd.h>

#include <algorithm>

#include "base/utf8.h"
#include "platform/xconn/client_process.h"
#include "platform/xconn/ewmh.h"
#include "platform/xconn/property.h"

namespace wendrix::x11::detail {

namespace {

using winsys::Rect;
using xconn::PendingReply;
using xconn::PropertyRead;

// Each Latin-1 byte is its own code point, so bytes from 0x80 up become two UTF-8 bytes; for
// example, 0xE9 becomes 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The client area in root coordinates: its size, and where its origin lies
// on the root (the window manager's frame is its parent). Both requests go
// out together.
class FrameRead {
 public:
  FrameRead(xconn::Connection& connection, ::Window window) {
    // On a broken connection, no request is sent.
    if (connection.broken()) return;
    xcb_connection_t* c = connection.xcb();
    const auto xid = static_cast<xcb_window_t>(window);
    geometry_ = PendingReply(connection, xcb_get_geometry(c, xid).sequence);
    // Translating the client's origin (0,0) to the root gives its screen position, whatever frame
    // the window manager puts around it.
    position_ = PendingReply(
        connection,
        xcb_translate_coordinates(c, xid, static_cast<xcb_window_t>(connection.root()), 0, 0)
            .sequence);
  }

  std::optional<Rect> take() {
    auto geometry = geometry_.take<xcb_get_geometry_reply_t>();
    auto position = position_.take<xcb_translate_coordinates_reply_t>();
    // A failed request, or a window on another screen, gives no frame.
    if (!geometry || !position || !position->same_screen) return std::nullopt;
    return Rect{static_cast<double>(position->dst_x), static_cast<double>(position->dst_y),
                static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
  }

 private:
  PendingReply geometry_;
  PendingReply position_;
};

std::optional<std::string> titleFromNetWmName(std::optional<std::string> name) {
  if (!name) return std::nullopt;
  return base::repairUtf8(*name);
}

// WM_NAME in Latin-1 (STRING) or, as clients do, in UTF-8 under another type.
std::string titleFromWmName(const std::optional<xconn::Property>& name) {
  // Only 8-bit data makes a title; a missing property or any other format gives an empty one.
  if (!name || name->format != 8) return "";
  return name->type == XA_STRING ? latin1ToUtf8(name->bytes) : base::repairUtf8(name->bytes);
}

// Whether a list of atoms (WM_PROTOCOLS, _NET_WM_STATE) holds `atom`.
bool holds(const std::optional<std::vector<unsigned long>>& atoms, Atom atom) {
  return atoms && std::find(atoms->begin(), atoms->end(), atom) != atoms->end();
}

std::optional<std::string> documentFrom(std::optional<std::string> document) {
  // An empty document counts as none, like a missing one.
  if (!document || document->empty()) return std::nullopt;
  return base::repairUtf8(*document);
}

// ICCCM: a client takes the focus unless its WM_HINTS say input False; one
// that says so may still ask for it with WM_TAKE_FOCUS.
bool takesFocusFrom(const std::optional<std::vector<unsigned long>>& hints,
                    const std::optional<std::vector<unsigned long>>& protocols, Atom takeFocus) {
  // Input counts as false only when WM_HINTS has both its flags and input fields, InputHint is
  // set, and the input field is 0. For example, hints {1, 0} give false and {0, 0} give true.
  const bool input = !hints || hints->size() < 2 || !((*hints)[0] & InputHint) || (*hints)[1] != 0;
  return input || holds(protocols, takeFocus);
}

// WM_CLASS holds the instance name and the class name, each ending in a NUL.
void classFrom(const std::optional<std::string>& wmClass, platform::WindowOwnerHints& hints) {
  if (!wmClass) return;
  const std::string& bytes = *wmClass;
  // With no NUL, the whole string is the instance name and the class is empty. For example,
  // "xterm\0XTerm\0" gives instance "xterm" and class "XTerm" (nameEnd 5, classEnd 11, so 5 bytes
  // from 6).
  const std::size_t nameEnd = std::min(bytes.find('\0'), bytes.size());
  hints.wmInstance = bytes.substr(0, nameEnd);
  if (nameEnd >= bytes.size()) {
    hints.wmClass = "";
    return;
  }
  const std::size_t classEnd = std::min(bytes.find('\0', nameEnd + 1), bytes.size());
  hints.wmClass = bytes.substr(nameEnd + 1, classEnd - nameEnd - 1);
}

// Whether a WM_CLIENT_MACHINE names this machine (or is missing).
bool isLocal(const std::optional<std::string>& machine, const std::optional<std::string>& host) {
  // A missing WM_CLIENT_MACHINE or host name counts as local.
  return !machine || !host || *machine == *host;
}

std::optional<std::string> hostName() {
  char host[256] = {};
  // Passing one byte less than the buffer leaves its last byte zero, so the string is terminated
  // even when gethostname truncates.
  if (::gethostname(host, sizeof(host) - 1) != 0) return std::nullopt;
  return std::string(host);
}

// What every window seen for the first time needs.
struct FirstReads {
  // Constructing one sends every request for a window; each reply is taken later, in readAll().
  FirstReads(xconn::Connection& c, ::Window w)
      : frame(c, w),
        type(c, w, c.atoms().netWmWindowType, XA_ATOM),
        transientFor(c, w, XA_WM_TRANSIENT_FOR, XA_WINDOW),
        netWmName(c, w, c.atoms().netWmName, c.atoms().utf8String),
        wmState(c, w, c.atoms().wmState, c.atoms().wmState),
        netWmState(c, w, c.atoms().netWmState, XA_ATOM),
        document(c, w, c.atoms().wendrixDocument, c.atoms().utf8String),
        protocols(c, w, c.atoms().wmProtocols, XA_ATOM),
        hints(c, w, XA_WM_HINTS, XA_WM_HINTS),
        role(c, w, c.atoms().wmWindowRole, XA_STRING),
        pid(c, w, c.atoms().netWmPid, XA_CARDINAL),
        wmClass(c, w, XA_WM_CLASS, XA_STRING),
        gtkApplicationId(c, w, c.atoms().gtkApplicationId),
        kdeDesktopFile(c, w, c.atoms().kdeNetWmDesktopFile),
        machine(c, w, c.atoms().wmClientMachine, XA_STRING) {}

  FrameRead frame;
  PropertyRead type, transientFor, netWmName, wmState, netWmState, document, protocols, hints, role,
      pid, wmClass, gtkApplicationId, kdeDesktopFile, machine;
};

// Whether a WM_TRANSIENT_FOR names a window other than `window` itself.
bool transientFrom(const std::optional<std::vector<unsigned long>>& owner, ::Window window) {
  // A window naming None or itself as owner is not transient.
  return owner && !owner->empty() && owner->front() != None && owner->front() != window;
}

// What only some windows need: the older title where the newer is missing.
struct Fallbacks {
  PropertyRead wmName;
};

}  // namespace

std::vector<std::optional<WindowFacts>> WindowProperties::readAll(
    const std::vector<::Window>& windows) {
  const xconn::Atoms& atoms = conn_.atoms();
  // Every request goes out before the first reply is awaited.
  std::vector<FirstReads> reads;
  // One FirstReads per window, built in place with no reallocation.
  reads.reserve(windows.size());
  for (::Window window : windows)
    reads.emplace_back(conn_, window);

  // The host name is read once for all the windows.
  const auto host = hostName();
  std::vector<std::optional<WindowFacts>> facts(windows.size());
  std::vector<Fallbacks> fallbacks(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    FirstReads& r = reads[i];
    auto frame = r.frame.take();
    if (!frame) continue;  // gone
    // Normal, dialog and utility windows; a window without a type is normal,
    // or a dialog when transient.
    WindowFacts f;
    f.transient = transientFrom(r.transientFor.takeValues(), windows[i]);
    const auto types = r.type.takeValues();
    if (!types || types->empty()) {
      if (f.transient) f.type = WindowType::dialog;
    } else {
      auto known = std::find_if(types->begin(), types->end(), [&](unsigned long type) {
        return type == atoms.netWmWindowTypeNormal || type == atoms.netWmWindowTypeDialog ||
               type == atoms.netWmWindowTypeUtility;
      });
      // A window whose types include none of normal, dialog or utility is left out, the same as a
      // gone one. Otherwise, the first of those three in the list decides.
      if (known == types->end()) continue;
      if (*known == atoms.netWmWindowTypeDialog) f.type = WindowType::dialog;
      if (*known == atoms.netWmWindowTypeUtility) f.type = WindowType::utility;
    }
    f.frame = *frame;
    if (auto title = titleFromNetWmName(r.netWmName.takeText())) {
      f.title = std::move(*title);
    } else {
      // Only windows without _NET_WM_NAME queue a WM_NAME read. It is sent now and taken in the
      // second loop, so these requests also go out before their replies are awaited.
      fallbacks[i].wmName = PropertyRead(conn_, windows[i], XA_WM_NAME);
    }
    const auto states = r.netWmState.takeValues();
    // WM_STATE decides when it is present; otherwise _NET_WM_STATE_HIDDEN does.
    f.minimized = xconn::iconicFromWmState(r.wmState.takeValues())
                      .value_or(holds(states, atoms.netWmStateHidden));
    f.above = holds(states, atoms.netWmStateAbove);
    f.document = documentFrom(r.document.takeText());
    const auto protocols = r.protocols.takeValues();
    f.closable = holds(protocols, atoms.wmDeleteWindow);
    // The same WM_PROTOCOLS reply serves both closability and the WM_TAKE_FOCUS check.
    f.takesFocus = takesFocusFrom(r.hints.takeValues(), protocols, atoms.wmTakeFocus);
    f.role = r.role.takeText();
    if (auto pid = xconn::processFromWmPid(r.pid.takeValues())) f.hints.pid = *pid;
    classFrom(r.wmClass.takeText(), f.hints);
    f.hints.gtkApplicationId = r.gtkApplicationId.takeText();
    f.hints.kdeDesktopFile = r.kdeDesktopFile.takeText();
    // A window from another machine keeps no pid. A local one without _NET_WM_PID gets the pid the
    // server reports for its client, or 0.
    if (!isLocal(r.machine.takeText(), host)) {
      f.hints.pid = 0;
    } else if (f.hints.pid == 0) {
      // A client that does not name its process (xcalc): the server knows it.
      f.hints.pid = xconn::clientProcessOf(conn_, windows[i]).value_or(0);
    }
    facts[i] = std::move(f);
  }

  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!facts[i]) continue;
    WindowFacts& f = *facts[i];
    // A fallback that reads nothing leaves the title as it was.
    if (auto name = fallbacks[i].wmName.take()) f.title = titleFromWmName(name);
  }
  return facts;
}

std::optional<Rect> WindowProperties::frame(::Window window) {
  // Sends both requests and waits for both replies.
  return FrameRead(conn_, window).take();
}

std::string WindowProperties::title(::Window window) {
  if (auto title = titleFromNetWmName(
          xconn::readText(conn_, window, conn_.atoms().netWmName, conn_.atoms().utf8String))) {
    return *title;
  }
  // A missing _NET_WM_NAME falls back to WM_NAME, read with its own request.
  return titleFromWmName(PropertyRead(conn_, window, XA_WM_NAME).take());
}

bool WindowProperties::minimized(::Window window) {
  const xconn::Atoms& atoms = conn_.atoms();
  // WM_STATE, when set, wins over _NET_WM_STATE_HIDDEN, as in readAll().
  if (auto iconic = xconn::iconic(conn_, window)) return *iconic;
  return holds(xconn::readAtoms(conn_, window, atoms.netWmState), atoms.netWmStateHidden);
}

std::optional<std::string> WindowProperties::document(::Window window) {
  return documentFrom(
      xconn::readText(conn_, window, conn_.atoms().wendrixDocument, conn_.atoms().utf8String));
}

bool WindowProperties::above(::Window window) {
  return holds(xconn::readAtoms(conn_, window, conn_.atoms().netWmState),
               conn_.atoms().netWmStateAbove);
}

bool WindowProperties::takesFocus(::Window window) {
  PropertyRead hints(conn_, window, XA_WM_HINTS, XA_WM_HINTS);
  PropertyRead protocols(conn_, window, conn_.atoms().wmProtocols, XA_ATOM);
  // Both requests are sent before either reply is taken.
  return takesFocusFrom(hints.takeValues(), protocols.takeValues(), conn_.atoms().wmTakeFocus);
}

bool WindowProperties::shownOrIconic(::Window window) {
  if (conn_.broken()) return false;
  PendingReply attributes(
      conn_, xcb_get_window_attributes(conn_.xcb(), static_cast<xcb_window_t>(window)).sequence);
  PropertyRead wmState(conn_, window, conn_.atoms().wmState, conn_.atoms().wmState);
  auto reply = attributes.take<xcb_get_window_attributes_reply_t>();
  // The WM_STATE reply is taken before the attributes reply is checked, so it is taken even when
  // the window turns out to be gone.
  const bool iconic = xconn::iconicFromWmState(wmState.takeValues()).value_or(false);
  if (!reply) return false;
  // A mapped window counts, and so does an unmapped one that WM_STATE calls iconic.
  return reply->map_state != XCB_MAP_STATE_UNMAPPED || iconic;
}

bool WindowProperties::closable(::Window window) {
  // A window without WM_PROTOCOLS, or without WM_DELETE_WINDOW in it, is not closable.
  return holds(xconn::readAtoms(conn_, window, conn_.atoms().wmProtocols),
               conn_.atoms().wmDeleteWindow);
}

}  // namespace wendrix::x11::detail
