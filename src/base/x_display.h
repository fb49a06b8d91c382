#pragma once

// Which X display a DISPLAY value names.

#include <string>
#include <string_view>

namespace base {

// The X display `display` (as DISPLAY gives it) names, in the one form every
// spelling of it has: "host:number" without the screen, so ":1", ":1.0" and
// "unix:1" are one display; "localhost:10" (a TCP display) stays another.
// Empty when `display` is.
std::string displayIdentity(std::string_view display);

// Whether `a` and `b` name one display; never when either is empty.
bool sameDisplay(std::string_view a, std::string_view b);

}  // namespace base
