#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "platform/panels/system_file_panels.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/file_panels.h"
#include "toolkit/menu.h"
#include "toolkit/outline_view.h"
#include "toolkit/popover.h"
#include "toolkit/status_item.h"
#include "toolkit/window.h"

namespace toolkit::headless {

// Plays the user on the headless model: every input a person can give, in
// the words of the screen, and what the screen shows. Each input goes
// through the same entry point a backend uses, so what a test sees here is
// what the program sees on a real desktop. While it lives it is the
// application's backend for modal alerts and notes what the program asks of
// the desktop; one at a time per application, which must outlive it.
class Driver {
 public:
  explicit Driver(Application& application);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Lists.
  bool clickRow(OutlineView& list, std::size_t row, bool extend = false) {
    return list.userClickRow(row, extend);
  }
  void clickEmptySpace(OutlineView& list) { list.userClickEmpty(); }
  // A secondary click in the middle of `row` (or below the last row when
  // out of range); the menu it opened, or null.
  std::shared_ptr<Menu> rightClickRow(OutlineView& list, std::size_t row);
  bool pressKey(OutlineView& list, const std::string& key, std::uint64_t modifiers) {
    return list.userKeyDown(key, modifiers);
  }
  // The text of each row's cell (empty for a cell without a text field).
  static std::vector<std::string> rowTexts(const OutlineView& list);

  // Controls.
  // Types `text` into the field and ends editing as Return does.
  bool typeAndEnd(TextField& field, std::string text);
  bool click(Button& button) { return button.userClick(); }
  bool clickSegment(SegmentedControl& control, std::size_t segment) {
    return control.userClickSegment(segment);
  }
  bool choose(PopUpButton& button, std::size_t index) { return button.userChoose(index); }
  bool record(ShortcutRecorder& recorder, std::optional<KeyChord> chord) {
    return recorder.userRecord(chord);
  }

  // Menus.
  // Opens the menu as a click on the status item does; false without a menu.
  bool clickStatusItem(StatusItem& item) { return item.userClick(); }
  // Chooses the item found by its titles from the open menu down through
  // submenus; the menu closes first (its delegate is told), then the item's
  // action runs. False, with the menu left open, when no enabled item has
  // that path.
  bool chooseMenuItem(Menu& menu, const std::vector<std::string>& titles);
  void closeMenu(Menu& menu) { menu.close(); }

  // Windows, sheets, panels, popovers.
  bool clickToolbarItem(Window& window, const std::string& identifier) {
    return window.userClickToolbarItem(identifier);
  }
  void closeWindow(Window& window) { window.userClose(); }
  // Answers the alert attached to `window` by pressing its button `index`,
  // after typing `text` into its text-field accessory when given.
  bool answerAlert(Window& window, std::size_t buttonIndex,
                   std::optional<std::string> text = std::nullopt);
  // Answers an alert shown on its own by pressing its button `index`.
  bool answerAlert(Alert& alert, std::size_t buttonIndex);
  bool answerPanel(Window& window, platform::PanelResponse response,
                   std::optional<base::Url> url = std::nullopt) {
    return WindowFilePanels::answer(window, response, std::move(url));
  }
  // The answer the next modal alert gets: the button pressed, after typing
  // `text` into its text-field accessory when given. An alert without an
  // answer gets kModalResponseAbort.
  void answerNextModal(std::size_t buttonIndex, std::optional<std::string> text = std::nullopt);
  // The message texts of the alerts run modally so far.
  const std::vector<std::string>& modalAlertMessages() const { return modalAlertMessages_; }
  // A click outside every popover: closes the transient ones.
  void clickOutsidePopovers();
  // Picks `character` in the open character picker.
  bool chooseCharacter(std::string_view character) {
    return application_.userChooseCharacter(character);
  }

  // The program.
  void activate() { application_.becomeActive(); }
  void deactivate() { application_.resignActive(); }
  // The desktop hands over URLs of the program's scheme.
  void handleURLs(const std::vector<std::string>& urls) { application_.handleURLs(urls); }
  // How often the program asked to be brought forward, and for the
  // character picker.
  int activationRequests() const { return activationRequests_; }
  int characterPaletteRequests() const { return characterPaletteRequests_; }

 private:
  struct ModalAnswer {
    ModalResponse response;
    std::optional<std::string> typedText;
  };
  ModalResponse runModal(Alert& alert);

  Application& application_;
  std::deque<ModalAnswer> modalAnswers_;
  std::vector<std::string> modalAlertMessages_;
  int activationRequests_ = 0;
  int characterPaletteRequests_ = 0;
  Signal<>::Id activationConnection_ = 0;
  Signal<const View*>::Id characterPaletteConnection_ = 0;
};

}  // namespace toolkit::headless
