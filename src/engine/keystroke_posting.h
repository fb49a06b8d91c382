#pragma once

// Posting an application's "New Window" keystroke to its process.

#include "model/shortcut.h"
#include "winsys/window_system.h"

namespace platform {
class Keyboard;
}

namespace wendrix {

// Posts key down then key up of the keystroke to the application's process.
// A key the keyboard cannot make is skipped; without a keyboard or an
// application nothing is posted.
void postKeys(platform::Keyboard* keyboard, const IShortcut& shortcut,
              const winsys::ApplicationPtr& application);

}  // namespace wendrix
