/*
 * Shows alerts about a layouts store that cannot be written, one at a time. The failure alert is
 * queued once per instance on the main queue, and the notices for single unstored changes give way
 * to it. A shared flag outlives the object, so queued tasks and alert callbacks do nothing once it
 * is destroyed.
 */
#include "app/menus/store_failure_notices.h"

#include <utility>

#include "storage/saved_layouts.h"
#include "toolkit/alert.h"
#include "toolkit/application.h"

namespace wendrix {

StoreFailureNotices::StoreFailureNotices(toolkit::Application& application, std::string storePath)
    : application_(application), storePath_(std::move(storePath)) {}

StoreFailureNotices::~StoreFailureNotices() {
  *alive_ = false;
  // alive_ is already false here, so the completion handler that ending the alert may run leaves
  // shown_ untouched.
  if (shown_) application_.endAlert(*shown_, toolkit::kModalResponseCancel);
}

void StoreFailureNotices::storeFailed(const base::Error& error) {
  if (alerted_) return;
  // alerted_ limits the alert to once per instance. alertDue_ covers the gap until the queued task
  // runs, and changeNotStored stays silent during that gap.
  alerted_ = alertDue_ = true;
  application_.mainQueue().async([this, alive = std::weak_ptr<bool>(alive_), error] {
    if (!alive.lock()) return;
    alertDue_ = false;
    auto alert = std::make_shared<toolkit::Alert>();
    alert->setMessageText(kStoreFailureMessage);
    alert->setInformativeText(
        "Layouts and settings are kept in \"" + storePath_ +
        "\", which cannot be written: " + error.description +
        ". Layouts saved or changed now are kept until Wendrix quits, marked \"not stored\" in "
        "the menu, and stored by themselves as soon as the file can be written again. Other "
        "settings changed now are not kept.");
    alert->setStyle(toolkit::Alert::Style::critical);
    show(alert);
  });
}

void StoreFailureNotices::changeNotStored(std::string message, const base::Error& error) {
  if (alertDue_) return;
  if (shown_ && shown_->messageText() == kStoreFailureMessage) return;
  auto notice = std::make_shared<toolkit::Alert>();
  notice->setMessageText(std::move(message));
  notice->setInformativeText(notStoredExplanation(error));
  notice->setStyle(toolkit::Alert::Style::warning);
  show(notice);
}

void StoreFailureNotices::show(const std::shared_ptr<toolkit::Alert>& alert) {
  // One at a time: the newest says what holds now.
  if (auto previous = std::exchange(shown_, nullptr))
    application_.endAlert(*previous, toolkit::kModalResponseCancel);
  alert->addButton("OK");
  shown_ = alert;
  alert->show(application_, [this, alive = std::weak_ptr<bool>(alive_),
                             answered = alert.get()](toolkit::ModalResponse) {
    // Only the alert still recorded as shown is cleared. An older alert, ended because a newer one
    // was shown, finds shown_ pointing elsewhere and leaves it.
    if (alive.lock() && shown_.get() == answered) shown_.reset();
  });
}

}  // namespace wendrix
