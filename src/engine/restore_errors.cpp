/*
 * Turns the restore's error types into error values and builds the message for windows left
 * unplaced. Three of the types take the default error for their domain with code 1, and the
 * application-ended one carries its own message. WindowsNotPlaced tallies each failed window, then
 * words the tallies into one message.
 */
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

void WindowsNotPlaced::add(bool wrongPlace, bool wrongSize) {
  ++count;
  const bool known = wrongPlace || wrongSize;
  // A window with neither reason known counts as both, so add(false, false) twice gives count 2,
  // misplaced 2 and missized 2.
  if (wrongPlace || !known) ++misplaced;
  if (wrongSize || !known) ++missized;
}

namespace {

std::string windows(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " window was" : " windows were");
}

}  // namespace

base::Error WindowsNotPlaced::asError() const {
  std::string text;
  // One combined sentence is used only when every window failed on both place and size.
  if (misplaced > 0 && misplaced == missized && misplaced == count) {
    text = windows(count) + " not given the saved place and size";
  } else {
    if (misplaced > 0) text = windows(misplaced) + " not put at the saved place";
    if (missized > 0)
      text += (text.empty() ? "" : "; ") + windows(missized) + " not given the saved size";
    // Counted without knowing why: the frame as a whole.
    if (text.empty()) text = windows(count) + " not given the saved frame";
  }
  return base::Error(std::string(kDomain), 1, std::move(text));
}

}  // namespace wendrix
