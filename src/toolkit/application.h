#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dispatch/queue.h"
#include "toolkit/image.h"
#include "toolkit/signal.h"
#include "toolkit/style.h"
#include "toolkit/text_metrics.h"
#include "toolkit/window.h"

namespace toolkit {

class Alert;
class Menu;
class Popover;
class StatusItem;
class ViewController;

// Told how the URLs handed to the program were carried out.
using URLsHandled = std::function<void(const base::Status&)>;

// The program's callbacks from its application object.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() {}
  // URLs of the program's own scheme to carry out, in order; `done`, when
  // given, is told once they were.
  // By value: overrides take the completion over.
  // NOLINTBEGIN(performance-unnecessary-value-param)
  virtual void applicationHandleURLs(const std::vector<std::string>& /*urls*/,
                                     URLsHandled /*done*/) {}
  // NOLINTEND(performance-unnecessary-value-param)
  virtual void applicationDidBecomeActive() {}
  virtual void applicationDidResignActive() {}
  virtual void applicationWillTerminate() {}
};

// What the program is told by the desktop and what it asks of it: start-up,
// URLs to carry out, becoming active, termination; its bundle information, named
// images, appearance, windows, popovers, status items and modal alerts. One
// per program; everything runs on the main queue.
class Application {
 public:
  struct Options {
    // Bundle information of the program ("CFBundleName", "CFBundleVersion", ...).
    std::map<std::string, std::string> bundleInfo;
    // Named images the program ships, by name: the file each is read from.
    std::map<std::string, std::string> imageFiles;
    // Null: fixed metrics.
    std::shared_ptr<const TextMetrics> textMetrics;
  };

  Application(dispatch::Queue& mainQueue, Options options);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  dispatch::Queue& mainQueue() const { return mainQueue_; }
  const TextMetrics& textMetrics() const { return *textMetrics_; }

  std::optional<std::string> bundleInfo(const std::string& key) const;
  // A named image of the program, or a system symbol, or none.
  std::optional<Image> imageNamed(const std::string& name) const;
  static Image systemSymbol(const std::string& name) { return Image::symbol(name); }
  // The file a named image is read from (for backends).
  std::optional<std::string> imageFile(const std::string& name) const;

  Appearance appearance() const { return appearance_; }
  // Set by the backend (and tests) when the desktop's appearance changes.
  void setAppearance(Appearance appearance);

  std::weak_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

  // Entry points of the backend (and of the driver): each tells the delegate,
  // then the observers below.
  void finishLaunching();
  // `done` goes to the delegate with the URLs.
  void handleURLs(const std::vector<std::string>& urls, URLsHandled done = {});
  void becomeActive();
  void resignActive();

  bool isActive() const { return active_; }
  // Brings the program forward (activationRequested); it becomes active when
  // it was not.
  void activate(bool ignoringOtherApps);
  // Opens the character picker at `anchor`, the control that asked for it
  // (null: at the pointer); the backend shows it (characterPaletteOrdered).
  void orderFrontCharacterPalette(const View* anchor);
  // User only: a character chosen in the picker. It goes into the first
  // responder of the window the picker was opened from (else of the key
  // window) when that is an editable text field, in place of its selection,
  // as typing does; false when there is no such field.
  bool userChooseCharacter(std::string_view character);

  // Tells the delegate and observers, then asks the backend to end the program.
  void terminate();
  bool isTerminated() const { return terminated_; }
  // What ends the program (the backend's; none in the headless model).
  void setTerminateHandler(std::function<void()> handler) {
    terminateHandler_ = std::move(handler);
  }

  // Runs `alert` as a modal dialog and answers the button pressed: the
  // runner's answer (the backend's shows it), kModalResponseAbort without one.
  ModalResponse runModal(Alert& alert);
  using ModalRunner = std::function<ModalResponse(Alert&)>;
  void setModalRunner(ModalRunner runner) { modalRunner_ = std::move(runner); }

  // Shows `alert` on its own, as the desktop's alerts are: no window of the
  // program holds it and nothing waits for the answer, which `completion`
  // gets once.
  void showAlert(std::shared_ptr<Alert> alert, std::function<void(ModalResponse)> completion);
  // Ends an alert shown on its own with `response` (the user's answer, or
  // the program taking it back); false when it is not shown.
  bool endAlert(const Alert& alert, ModalResponse response);
  // Alerts shown on their own, oldest first.
  std::vector<Alert*> shownAlerts() const;

  // The key window, or null.
  Window* keyWindow() const { return keyWindow_; }

  // Status items made so far (status items live in the application).
  std::shared_ptr<StatusItem> makeStatusItem();
  std::vector<std::shared_ptr<StatusItem>> statusItems() const;

  // Popovers on screen, oldest first.
  const std::vector<Popover*>& shownPopovers() const { return popovers_; }

  // Observers, for the layers that follow the program's life (telemetry).
  Signal<> didFinishLaunching;
  Signal<const std::vector<std::string>&> urlsHandled;
  Signal<> didBecomeActive;
  Signal<> didResignActive;
  Signal<> willTerminate;
  Signal<ViewController&> viewControllerDidAppear;
  Signal<> appearanceChanged;

  // For backends: windows, status items and popovers coming and going.
  std::vector<Window*> windows() const { return windows_; }
  Signal<Window&> windowAdded;
  Signal<Window&> windowRemoved;
  Signal<StatusItem&> statusItemAdded;
  Signal<Popover&> popoverShown;
  Signal<Popover&> popoverClosed;
  Signal<Alert&> alertShown;
  Signal<Alert&> alertEnded;
  // The program asked to be brought forward.
  Signal<> activationRequested;
  // The character picker was asked for, at a view (or null).
  Signal<const View*> characterPaletteOrdered;
  // A menu popped up at a point of a view (a context menu, the status menu).
  Signal<Menu&, const View*, Point> menuPoppedUp;

 private:
  friend class Window;
  friend class Popover;
  void windowBecameKey(Window* window) { keyWindow_ = window; }
  void windowMade(Window* window);
  void windowGone(Window* window);
  void notePopoverShown(Popover* popover);
  void notePopoverClosed(Popover* popover);

  dispatch::Queue& mainQueue_;
  Options options_;
  std::shared_ptr<const TextMetrics> textMetrics_;
  Appearance appearance_ = Appearance::light;
  std::weak_ptr<ApplicationDelegate> delegate_;
  bool active_ = false;
  std::weak_ptr<const View> characterPaletteAnchor_;
  bool terminated_ = false;
  std::function<void()> terminateHandler_;
  ModalRunner modalRunner_;
  Window* keyWindow_ = nullptr;
  std::vector<Window*> windows_;
  std::vector<std::shared_ptr<StatusItem>> statusItems_;
  std::vector<Popover*> popovers_;
  struct ShownAlert {
    std::shared_ptr<Alert> alert;
    std::function<void(ModalResponse)> completion;
  };
  std::vector<ShownAlert> alerts_;
};

}  // namespace toolkit
