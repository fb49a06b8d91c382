#pragma once

// Whether an X display can be opened, without the X headers, so that a file
// of another GUI toolkit may ask before that toolkit gives up on it.

#include <string>

#include "base/result.h"

namespace platform::xconn {

// Connects to `displayName` ("" for $DISPLAY) and closes again, installing no
// handler: it may run before another X library sets its own. The error names
// the display.
base::Status checkDisplay(const std::string& displayName = "");

}  // namespace platform::xconn
