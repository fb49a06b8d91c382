/*
 * Sends a shortcut to an application's process as two keystroke events tagged with its process
 * identifier.
 */
#include "engine/keystroke_posting.h"

#include <cstdint>

#include "platform/keyboard/keyboard.h"

namespace wendrix {

void postKeys(platform::Keyboard* keyboard, const IShortcut& shortcut,
              const winsys::ApplicationPtr& application) {
  if (!keyboard || !application) return;
  const std::int32_t pid = application->processIdentifier();
  // Each post's result is discarded, so a failed key down is still followed by its key up.
  for (bool down : {true, false})
    (void)keyboard->post(platform::Keystroke{pid, shortcut.key, shortcut.flagsValue, down});
}

}  // namespace wendrix
