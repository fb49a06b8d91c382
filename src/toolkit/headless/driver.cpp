/*
 * Stands in for the user and the desktop on the headless model. Each action forwards to the
 * model's own user-input entry points. The constructor installs the driver as the application's
 * modal runner and counts activation and character-palette requests through signal connections,
 * and the destructor undoes all three. Modal alerts are answered from a queue that answerNextModal
 * fills and runModal drains front first, recording each alert's message. Choosing a menu item
 * walks the titles down through submenus, opening each one, then closes the root menu before
 * performing the item.
 */
#include "toolkit/headless/driver.h"

#include "toolkit/alert.h"

namespace toolkit::headless {

Driver::Driver(Application& application) : application_(application) {
  // The lambda captures this, so the destructor resets the runner to null before the driver goes
  // away.
  application_.setModalRunner([this](Alert& alert) { return runModal(alert); });
  activationConnection_ =
      application_.activationRequested.connect([this] { ++activationRequests_; });
  characterPaletteConnection_ = application_.characterPaletteOrdered.connect(
      [this](const View*) { ++characterPaletteRequests_; });
}

Driver::~Driver() {
  application_.setModalRunner(nullptr);
  application_.activationRequested.disconnect(activationConnection_);
  application_.characterPaletteOrdered.disconnect(characterPaletteConnection_);
}

std::shared_ptr<Menu> Driver::rightClickRow(OutlineView& list, std::size_t row) {
  // The fallback point lies one unit below the last row, so rowAtPoint finds no row and clickedRow
  // becomes -1; for rows totalling 52 in height it is (1, 53).
  Point point{1, list.contentHeight() + 1};
  if (row < list.numberOfRows()) {
    Rect rect = list.rectOfRow(static_cast<int>(row));
    // The middle of the row's rect, whose height includes the spacing after the row.
    point = {rect.midX(), rect.midY()};
  }
  return list.userRightClick(point);
}

std::vector<std::string> Driver::rowTexts(const OutlineView& list) {
  std::vector<std::string> texts;
  for (std::size_t row = 0; row < list.numberOfRows(); ++row) {
    // A cell that is not a TableCellView, or has no text field, gives an empty string, so there is
    // still one entry per row and indexes match rows.
    auto* cell = dynamic_cast<TableCellView*>(list.viewAtRow(static_cast<int>(row)));
    texts.push_back(cell && cell->textField() ? cell->textField()->stringValue() : std::string());
  }
  return texts;
}

bool Driver::typeAndEnd(TextField& field, std::string text) {
  if (!field.userType(std::move(text))) return false;
  field.userEndEditing();
  return true;
}

bool Driver::chooseMenuItem(Menu& menu, const std::vector<std::string>& titles) {
  // An empty path or a closed menu fails before anything is opened.
  if (titles.empty() || !menu.isOpen()) return false;
  Menu* current = &menu;
  MenuItem* item = nullptr;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    item = current->itemWithTitle(titles[i]);
    // A missing, hidden or disabled step stops here; submenus opened on the way stay open and the
    // root menu is not closed.
    if (!item || item->isHidden() || !current->isItemEnabled(*item)) return false;
    if (i + 1 < titles.size()) {
      if (!item->submenu()) return false;
      current = item->submenu().get();
      // The submenu is opened so the next title is looked up in it.
      current->open();
    }
  }
  // Hold the item and its menu: closing may rebuild the menu.
  auto owner = current->shared_from_this();
  std::shared_ptr<MenuItem> chosen;
  // Finds the owning pointer of the found item so it outlives a rebuild during close.
  for (const auto& candidate : current->items())
    if (candidate.get() == item) chosen = candidate;
  menu.close();
  return current->performItem(*chosen);
}

bool Driver::answerAlert(Window& window, std::size_t buttonIndex, std::optional<std::string> text) {
  auto* alert = dynamic_cast<Alert*>(window.attachedSheet());
  // No attached sheet, a sheet that is not an Alert, or a button index past the last button all
  // give false.
  if (!alert || buttonIndex >= alert->buttons().size()) return false;
  if (text) {
    auto* field = dynamic_cast<TextField*>(alert->accessoryView().get());
    // When text is given, the accessory must be a TextField that accepts the typing; otherwise the
    // sheet stays unanswered.
    if (!field || !field->userType(std::move(*text))) return false;
  }
  return window.endSheet(Alert::responseOfButton(buttonIndex));
}

bool Driver::answerAlert(Alert& alert, std::size_t buttonIndex) {
  if (buttonIndex >= alert.buttons().size()) return false;
  return application_.endAlert(alert, Alert::responseOfButton(buttonIndex));
}

void Driver::answerNextModal(std::size_t buttonIndex, std::optional<std::string> text) {
  // Answers are used in the order they were queued, one per modal alert; the button index is not
  // checked here.
  modalAnswers_.push_back({Alert::responseOfButton(buttonIndex), std::move(text)});
}

ModalResponse Driver::runModal(Alert& alert) {
  // The message is recorded even when no answer is queued, so aborted alerts can still be seen.
  modalAlertMessages_.push_back(alert.messageText());
  if (modalAnswers_.empty()) return kModalResponseAbort;
  ModalAnswer answer = std::move(modalAnswers_.front());
  modalAnswers_.pop_front();
  if (answer.typedText) {
    if (auto* field = dynamic_cast<TextField*>(alert.accessoryView().get()))
      field->userType(*answer.typedText);
  }
  return answer.response;
}

void Driver::clickOutsidePopovers() {
  // A copy: closing changes the list.
  auto shown = application_.shownPopovers();
  for (Popover* popover : shown)
    if (popover->behavior() != Popover::Behavior::applicationDefined) popover->close();
}

}  // namespace toolkit::headless
