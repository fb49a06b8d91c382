/*
 * Reduces a DISPLAY string to one canonical "host:number" form, so that different spellings of the
 * same X display compare equal. Strings that do not parse as such are returned unchanged.
 */
#include "base/x_display.h"

#include <algorithm>

namespace base {

std::string displayIdentity(std::string_view display) {
  // [protocol/][host]:number[.screen]
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::string(display);
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  // An empty or non-numeric display number means the string does not parse, and it is kept whole.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
    return std::string(display);
  // Xlib reads the number as a number: ":01" is ":1".
  number.remove_prefix(std::min(number.find_first_not_of('0'), number.size() - 1));
  if (host.starts_with("unix/")) host.remove_prefix(5);
  // "unix/:1" and "unix:1" both reduce to ":1", the same form as a bare ":1".
  if (host == "unix") host = {};
  return std::string(host) + ":" + std::string(number);
}

bool sameDisplay(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && displayIdentity(a) == displayIdentity(b);
}

}  // namespace base
