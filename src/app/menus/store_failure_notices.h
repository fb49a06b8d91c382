#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace toolkit {
class Alert;
class Application;
}  // namespace toolkit

namespace wendrix {

// Tells the user that the layouts file cannot be written, in alerts that
// stand on their own (no window holds them, nothing waits for them): the
// first refused write of a run in an alert that says what becomes of what is
// saved meanwhile, and each later layout change asked from the status menu
// that was not stored in a notice of its own. Main thread only.
class StoreFailureNotices {
 public:
  static constexpr const char* kStoreFailureMessage = "Wendrix cannot store your layouts";
  // What the status menu adds to the title of a layout kept for the run.
  static constexpr const char* kNotStoredMark = " (not stored)";

  // `storePath`: the file the layouts are kept in, as the user knows it.
  StoreFailureNotices(toolkit::Application& application, std::string storePath);
  ~StoreFailureNotices();
  StoreFailureNotices(const StoreFailureNotices&) = delete;
  StoreFailureNotices& operator=(const StoreFailureNotices&) = delete;

  // The store refused a write: the alert, once a run, on the next turn of
  // the loop (the write's caller, a URL client say, is answered first).
  void storeFailed(const base::Error& error);
  // A change asked from the status menu was not stored: `message` says
  // which, `error` why. A notice, unless this run's alert is about to show
  // or still shows (it says the same); a notice shown before goes.
  void changeNotStored(std::string message, const base::Error& error);

 private:
  void show(const std::shared_ptr<toolkit::Alert>& alert);

  toolkit::Application& application_;
  std::string storePath_;
  bool alertDue_ = false;
  bool alerted_ = false;
  // What is shown now: the alert or the last notice.
  std::shared_ptr<toolkit::Alert> shown_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wendrix
