#pragma once

#include <functional>
#include <memory>

namespace toolkit::qt {

// Follows the system tray of the X display Qt runs on, and tells when a tray
// comes or goes. Qt embeds a tray icon by itself when a tray comes, but says
// nothing either way; this lets a status item drop its fallback window while
// a tray is there and bring it back when there is none.
class TrayWatch {
 public:
  // `changed` runs on a later turn of Qt's loop than the event that told,
  // once Qt has seen that event too.
  explicit TrayWatch(std::function<void(bool present)> changed);
  ~TrayWatch();
  TrayWatch(const TrayWatch&) = delete;
  TrayWatch& operator=(const TrayWatch&) = delete;

  // Whether the watch follows a display (Qt runs on X), and whether that has a tray.
  bool watching() const;
  bool present() const;

 private:
  class Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace toolkit::qt
