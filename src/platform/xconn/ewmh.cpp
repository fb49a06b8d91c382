/*
 * Reads window-manager state from the properties of the root and client windows over a Connection,
 * and sends client messages to the root. Property reads give an optional vector: a missing
 * property is nullopt, which is distinct from an empty value, and the parse helpers keep that
 * difference. Where many windows are asked at once (windowsOf, and clientStates behind
 * clientsAdopted), every request goes out before the first reply is awaited, so the cost is about
 * one round trip rather than one per window.
 */
#include "platform/xconn/ewmh.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/xconn/client_process.h"
#include "platform/xconn/pending_reply.h"
#include "platform/xconn/property.h"

namespace platform::xconn {

namespace {

::Window firstWindow(const std::optional<std::vector<::Window>>& windows) {
  // Gives None when the property is missing or holds no window.
  return windows && !windows->empty() ? windows->front() : None;
}

}  // namespace

std::optional<std::int32_t> processFromWmPid(const std::optional<std::vector<unsigned long>>& pid) {
  // Only the first value counts; zero, and values too large for a positive int32, give no process.
  if (!pid || pid->empty() || pid->front() == 0 || pid->front() > 0x7FFFFFFF) return std::nullopt;
  return static_cast<std::int32_t>(pid->front());
}

std::optional<bool> iconicFromWmState(const std::optional<std::vector<unsigned long>>& state) {
  if (!state) return std::nullopt;
  // A missing WM_STATE is unknown; an empty one counts as not iconic.
  return !state->empty() && state->front() == IconicState;
}

std::optional<std::vector<::Window>> clientList(Connection& connection) {
  return readWindows(connection, connection.root(), connection.atoms().netClientList);
}

std::vector<::Window> clientListStacking(Connection& connection) {
  auto list = readWindows(connection, connection.root(), connection.atoms().netClientListStacking);
  // Falls back to the unstacked list, then to no windows when neither property is set.
  if (!list) list = clientList(connection);
  return list.value_or(std::vector<::Window>{});
}

::Window activeWindow(Connection& connection) {
  return firstWindow(
      readWindows(connection, connection.root(), connection.atoms().netActiveWindow));
}

std::optional<std::int32_t> processOf(Connection& connection, ::Window window) {
  return processFromWmPid(readValues(connection, window, connection.atoms().netWmPid, XA_CARDINAL));
}

std::optional<bool> iconic(Connection& connection, ::Window window) {
  const Atom wmState = connection.atoms().wmState;
  return iconicFromWmState(readValues(connection, window, wmState, wmState));
}

// Windows come out in the list's order, each kept when its process is one of `pids`.
std::vector<::Window> windowsOf(Connection& connection, const std::vector<std::int32_t>& pids) {
  const auto list = clientListStacking(connection);
  // All the reads go out before the first reply is awaited.
  std::vector<PropertyRead> reads;
  reads.reserve(list.size());
  for (::Window window : list)
    reads.emplace_back(connection, window, connection.atoms().netWmPid, XA_CARDINAL);
  std::vector<::Window> windows;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto pid = processFromWmPid(reads[i].takeValues());
    // A client that does not name its process (xcalc) is asked of the server.
    if (!pid) pid = clientProcessOf(connection, list[i]);
    if (pid && std::find(pids.begin(), pids.end(), *pid) != pids.end()) windows.push_back(list[i]);
  }
  return windows;
}

::Window supportingWmCheckWindow(Connection& connection) {
  // A manager proves itself when the root's check property names a window whose own check property
  // names that same window; a stale root property left by a manager that has gone fails this and
  // gives None.
  const Atom check = connection.atoms().netSupportingWmCheck;
  const ::Window window = firstWindow(readWindows(connection, connection.root(), check));
  if (window == None) return None;
  return firstWindow(readWindows(connection, window, check)) == window ? window : None;
}

bool windowManagerPresent(Connection& connection) {
  return supportingWmCheckWindow(connection) != None;
}

namespace {

// What adoption asks of a window: whether it exists, is an ordinary client
// window, its map state and its WM_STATE.
struct ClientState {
  bool exists = false;
  bool overrideRedirect = false;
  std::uint8_t mapState = XCB_MAP_STATE_UNMAPPED;
  std::optional<std::vector<unsigned long>> wmState;
};

// The states of `windows`; all the reads go out before the first reply is
// awaited.
std::vector<ClientState> clientStates(Connection& connection,
                                      const std::vector<xcb_window_t>& windows) {
  std::vector<PendingReply> attributes;
  std::vector<PropertyRead> states;
  attributes.reserve(windows.size());
  states.reserve(windows.size());
  for (xcb_window_t window : windows) {
    attributes.emplace_back(connection,
                            xcb_get_window_attributes(connection.xcb(), window).sequence);
    states.emplace_back(connection, window, connection.atoms().wmState, connection.atoms().wmState);
  }
  std::vector<ClientState> out(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (auto attribute = attributes[i].take<xcb_get_window_attributes_reply_t>()) {
      out[i].exists = true;
      out[i].overrideRedirect = attribute->override_redirect != 0;
      out[i].mapState = attribute->map_state;
    }
    out[i].wmState = states[i].takeValues();
  }
  return out;
}

}  // namespace

// On a broken connection, or when the tree query fails, nothing can be waited for, so both cases
// answer true.
bool clientsAdopted(Connection& connection, const std::vector<::Window>& expected) {
  if (connection.broken()) return true;
  auto tree =
      PendingReply(
          connection,
          xcb_query_tree(connection.xcb(), static_cast<xcb_window_t>(connection.root())).sequence)
          .take<xcb_query_tree_reply_t>();
  if (!tree) return true;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  std::vector<xcb_window_t> windows(children,
                                    children + xcb_query_tree_children_length(tree.get()));
  // Indexes below rootChildren are the root's children; those after are expected windows the
  // client list does not name yet.
  const std::size_t rootChildren = windows.size();
  const auto listed = clientList(connection).value_or(std::vector<::Window>{});
  auto isListed = [&](::Window window) {
    return std::find(listed.begin(), listed.end(), window) != listed.end();
  };
  for (::Window window : expected) {
    if (!isListed(window)) windows.push_back(static_cast<xcb_window_t>(window));
  }
  const std::vector<ClientState> states = clientStates(connection, windows);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const ClientState& state = states[i];
    // Windows that are gone, override-redirect, or without WM_STATE are passed over: they are not
    // client windows awaiting a manager.
    if (!state.exists || state.overrideRedirect || !state.wmState) continue;
    if (i < rootChildren) {
      // Left shown at the root by the last manager.
      if (state.mapState == XCB_MAP_STATE_VIEWABLE && !isListed(windows[i])) return false;
    } else if (state.mapState != XCB_MAP_STATE_UNMAPPED ||
               iconicFromWmState(state.wmState).value_or(false)) {
      // Listed before, shown or iconic, and not listed again yet.
      return false;
    }
  }
  return true;
}

void sendRootMessage(Connection& connection, ::Window window, Atom type,
                     const std::vector<long>& data) {
  // Format 32 carries at most five longs: later data is dropped, and the memset leaves unused
  // slots zero.
  if (connection.broken()) return;
  XEvent event;
  std::memset(&event, 0, sizeof(event));
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size() && i < 5; ++i)
    event.xclient.data.l[i] = data[i];
  // Sent to the root with both substructure masks, where a window manager that redirects
  // substructure receives it.
  XSendEvent(connection.display(), connection.root(), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace platform::xconn
