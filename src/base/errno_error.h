#pragma once

// Failed system calls as errors: kept in a domain of their own, so that an
// errno value is never read as another domain's code.

#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The domain of failed system calls: the code is the errno value.
inline constexpr std::string_view kErrnoDomain = "base.errno";

// "<what>: <the reason errno `err` gives>", code `err`.
inline Error errnoError(std::string_view what, int err) {
  return Error(std::string(kErrnoDomain), err, std::string(what) + ": " + std::strerror(err));
}

}  // namespace base
