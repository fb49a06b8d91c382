#include "toolkit/qt/qt_tray_watch.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "toolkit/qt/qt_xcb.h"

namespace toolkit::qt {

// The tray of an X display is the owner of the selection
// "_NET_SYSTEM_TRAY_S<screen>". A new owner announces itself with a
// "MANAGER" client message on the root window; the owner's window is
// destroyed when the tray host goes away.
class TrayWatch::Filter final : public QAbstractNativeEventFilter {
 public:
  explicit Filter(std::function<void(bool present)> changed) : changed_(std::move(changed)) {
    connection_ = xcb::connection();
    const xcb_screen_t* screen = xcb::screen(connection_);
    if (!screen) {
      connection_ = nullptr;
      return;
    }
    manager_ = xcb::atom(connection_, "MANAGER");
    selection_ = xcb::atom(connection_, "_NET_SYSTEM_TRAY_S" + std::to_string(xcb::screenNumber()));
    // The announcement goes to clients that listen for structure changes of
    // the root window.
    listenForStructure(screen->root);
    watchOwner();
    qApp->installNativeEventFilter(this);
  }
  ~Filter() override {
    if (connection_) qApp->removeNativeEventFilter(this);
  }

  // Whether the watch follows a display, and whether that has a tray.
  bool watching() const { return connection_ != nullptr; }
  bool present() const { return owner_ != XCB_NONE; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_CLIENT_MESSAGE) {
      auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (client->type == manager_ && client->format == 32 &&
          client->data.data32[1] == selection_) {
        watchOwner();
        tellLater();
      }
    } else if (kind == XCB_DESTROY_NOTIFY) {
      auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
      if (owner_ != XCB_NONE && destroyed->window == owner_) {
        // A new tray may have taken over already.
        watchOwner();
        tellLater();
      }
    }
    return false;
  }

 private:
  // After Qt has seen the same event (and embedded its icon in a new tray):
  // tells whether there is a tray then.
  void tellLater() {
    QTimer::singleShot(0, &context_, [this] { changed_(present()); });
  }
  // Starts watching the selection's owner; false when it has none.
  bool watchOwner() {
    for (int tries = 0; tries < 3; ++tries) {
      owner_ = selectionOwner();
      if (owner_ == XCB_NONE) return false;
      listenForStructure(owner_);
      // Still the owner once listened to: its destruction will be heard.
      if (selectionOwner() == owner_) return true;
    }
    return owner_ != XCB_NONE;
  }
  xcb_window_t selectionOwner() {
    auto reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_NONE};
    free(reply);
    return owner;
  }
  // Adds structure changes (a destruction among them) to whatever Qt
  // listens for on `window`.
  void listenForStructure(xcb_window_t window) {
    auto attributes = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    free(attributes);
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }

  std::function<void(bool present)> changed_;
  xcb_connection_t* connection_ = nullptr;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  // The tray's window while a tray is there.
  xcb_window_t owner_ = XCB_NONE;
  // Owns the deferred calls, so none outlives the watch.
  QObject context_;
};

TrayWatch::TrayWatch(std::function<void(bool present)> changed)
    : filter_(std::make_unique<Filter>(std::move(changed))) {}

TrayWatch::~TrayWatch() = default;

bool TrayWatch::watching() const {
  return filter_->watching();
}

bool TrayWatch::present() const {
  return filter_->present();
}

}  // namespace toolkit::qt
