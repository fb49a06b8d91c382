/*
 * Loads libX11 at run time, opens and closes the display once, then unloads the library, so the
 * calling program links no X library.
 */
#include "app/handoff/display_probe.h"

#include <dlfcn.h>

namespace wendrix {

std::optional<bool> displayAnswers(const std::string& display) {
  // `RTLD_LOCAL` keeps the library's symbols out of the global namespace.
  void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!library) return std::nullopt;
  // Xlib's types stay opaque here: a display is a pointer.
  using Open = void* (*)(const char*);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(::dlsym(library, "XOpenDisplay"));
  auto close = reinterpret_cast<Close>(::dlsym(library, "XCloseDisplay"));
  // Stays empty when either symbol is missing, as when the library is missing.
  std::optional<bool> answers;
  if (open && close) {
    void* connection = open(display.c_str());
    answers = connection != nullptr;
    if (connection) close(connection);
  }
  ::dlclose(library);
  return answers;
}

std::string unreachableDisplayMessage(std::string_view display) {
  return "wendrix: cannot open the X display \"" + std::string(display) +
         "\": no X server answers there, or it refuses this user. Wendrix runs in an X11 desktop "
         "session; start it there or set DISPLAY to its display.\n";
}

}  // namespace wendrix
