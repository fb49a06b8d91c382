#include "engine/restore_errors.h"

#include <string>

#include "winsys/errors.h"

namespace wendrix {

base::Error InvalidAppError::asError() const {
  return winsys::makeDefaultError(kDomain, 1);
}
base::Error FailedToOpenApp::asError() const {
  return winsys::makeDefaultError(kDomain, 1);
}
base::Error NilWeakSelfError::asError() const {
  return winsys::makeDefaultError(kDomain, 1);
}

base::Error AppEndedWhileOpening::asError() const {
  return base::Error(std::string(kDomain), 1, "it ended while its windows were awaited");
}

base::Error WindowsNotPlaced::asError() const {
  return base::Error(std::string(kDomain), 1,
                     std::to_string(count) + (count == 1 ? " window was" : " windows were") +
                         " not put at the saved place");
}

}  // namespace wendrix
