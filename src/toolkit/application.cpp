/*
 * Holds the application state that views, windows and alerts report into. Lifecycle events go
 * first to the delegate, if it is still alive, and then out on a signal; other changes emit only
 * signals. Becoming active, resigning and terminating are guarded, so repeats do nothing. Alerts
 * shown without waiting stay listed until endAlert runs their completion. Windows and popovers
 * register and unregister by pointer.
 */
#include "toolkit/application.h"

#include <algorithm>

#include "toolkit/alert.h"
#include "toolkit/controls.h"
#include "toolkit/popover.h"
#include "toolkit/status_item.h"

namespace toolkit {

Application::Application(dispatch::Queue& mainQueue, Options options)
    : mainQueue_(mainQueue), options_(std::move(options)), textMetrics_(options_.textMetrics) {
  // Falls back to a FixedTextMetrics when none is injected, so textMetrics_ is never null
  // afterwards.
  if (!textMetrics_) textMetrics_ = std::make_shared<FixedTextMetrics>();
}

std::optional<std::string> Application::bundleInfo(const std::string& key) const {
  auto it = options_.bundleInfo.find(key);
  if (it == options_.bundleInfo.end()) return std::nullopt;
  return it->second;
}

std::optional<Image> Application::imageNamed(const std::string& name) const {
  // Only names listed in imageFiles give an image; any other name answers none.
  if (!options_.imageFiles.contains(name)) return std::nullopt;
  return Image::named(name);
}

std::optional<std::string> Application::imageFile(const std::string& name) const {
  auto it = options_.imageFiles.find(name);
  if (it == options_.imageFiles.end()) return std::nullopt;
  return it->second;
}

void Application::setAppearance(Appearance appearance) {
  // Setting the same appearance again emits nothing.
  if (appearance == appearance_) return;
  appearance_ = appearance;
  appearanceChanged.emit();
}

void Application::finishLaunching() {
  if (auto delegate = delegate_.lock()) delegate->applicationDidFinishLaunching();
  didFinishLaunching.emit();
}

void Application::handleURLs(const std::vector<std::string>& urls, URLsHandled done) {
  // done goes to the delegate, and the signal fires whether or not a delegate is alive.
  if (auto delegate = delegate_.lock()) delegate->applicationHandleURLs(urls, std::move(done));
  urlsHandled.emit(urls);
}

void Application::becomeActive() {
  if (active_) return;
  active_ = true;
  if (auto delegate = delegate_.lock()) delegate->applicationDidBecomeActive();
  didBecomeActive.emit();
}

void Application::resignActive() {
  if (!active_) return;
  active_ = false;
  if (auto delegate = delegate_.lock()) delegate->applicationDidResignActive();
  didResignActive.emit();
}

void Application::activate(bool /*ignoringOtherApps*/) {
  // Always emits activationRequested, even when already active; becomeActive then does nothing.
  activationRequested.emit();
  becomeActive();
}

void Application::orderFrontCharacterPalette(const View* anchor) {
  // Kept weak, so once the anchor is destroyed userChooseCharacter falls back to the key window.
  characterPaletteAnchor_ = anchor ? anchor->weak_from_this() : std::weak_ptr<const View>();
  characterPaletteOrdered.emit(anchor);
}

bool Application::userChooseCharacter(std::string_view character) {
  const auto anchor = characterPaletteAnchor_.lock();
  Window* window = anchor && anchor->window() ? anchor->window() : keyWindow_;
  // Only a TextField first responder can take the character; anything else answers false.
  auto* field = window ? dynamic_cast<TextField*>(window->firstResponder()) : nullptr;
  return field && field->userInsert(character);
}

void Application::terminate() {
  // The first call does all the work; later calls return at once.
  if (terminated_) return;
  terminated_ = true;
  if (auto delegate = delegate_.lock()) delegate->applicationWillTerminate();
  willTerminate.emit();
  if (terminateHandler_) terminateHandler_();
}

ModalResponse Application::runModal(Alert& alert) {
  // With no modal runner installed, the answer is kModalResponseAbort.
  return modalRunner_ ? modalRunner_(alert) : kModalResponseAbort;
}

void Application::showAlert(std::shared_ptr<Alert> alert,
                            std::function<void(ModalResponse)> completion) {
  // The reference is taken before the shared_ptr is moved into the list.
  Alert& shown = *alert;
  alerts_.push_back({std::move(alert), std::move(completion)});
  alertShown.emit(shown);
}

bool Application::endAlert(const Alert& alert, ModalResponse response) {
  // Only the first entry for this alert is ended; an alert that was never shown answers false.
  auto it = std::find_if(alerts_.begin(), alerts_.end(),
                         [&](const ShownAlert& shown) { return shown.alert.get() == &alert; });
  if (it == alerts_.end()) return false;
  // Gone from the list before anyone hears of it: the completion may show
  // another alert.
  ShownAlert ended = std::move(*it);
  alerts_.erase(it);
  alertEnded.emit(*ended.alert);
  if (ended.completion) ended.completion(response);
  return true;
}

std::vector<Alert*> Application::shownAlerts() const {
  std::vector<Alert*> shown;
  for (const ShownAlert& entry : alerts_)
    shown.push_back(entry.alert.get());
  return shown;
}

std::shared_ptr<StatusItem> Application::makeStatusItem() {
  auto item = std::make_shared<StatusItem>(*this);
  statusItems_.push_back(item);
  statusItemAdded.emit(*item);
  return item;
}

std::vector<std::shared_ptr<StatusItem>> Application::statusItems() const {
  return statusItems_;
}

void Application::windowMade(Window* window) {
  windows_.push_back(window);
  windowAdded.emit(*window);
}

void Application::windowGone(Window* window) {
  // A key window being removed is forgotten, so no dangling pointer stays key.
  if (keyWindow_ == window) keyWindow_ = nullptr;
  std::erase(windows_, window);
  windowRemoved.emit(*window);
}

void Application::notePopoverShown(Popover* popover) {
  popovers_.push_back(popover);
  popoverShown.emit(*popover);
}

void Application::notePopoverClosed(Popover* popover) {
  // Erases every entry equal to the pointer.
  std::erase(popovers_, popover);
  popoverClosed.emit(*popover);
}

}  // namespace toolkit
