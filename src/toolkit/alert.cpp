/*
 * Hands the alert to a window or to the application, which take care of showing it and calling
 * back.
 */
#include "toolkit/alert.h"

#include "toolkit/application.h"

namespace toolkit {

void Alert::beginSheetModal(Window& window, std::function<void(ModalResponse)> completion) {
  // shared_from_this needs the alert to be owned by a shared_ptr already.
  window.beginSheet(shared_from_this(), std::move(completion));
}

ModalResponse Alert::runModal(Application& application) {
  return application.runModal(*this);
}

void Alert::show(Application& application, std::function<void(ModalResponse)> completion) {
  application.showAlert(shared_from_this(), std::move(completion));
}

}  // namespace toolkit
