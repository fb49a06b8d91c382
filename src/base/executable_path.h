#pragma once

// Where the running program's file is. Not for crash time: it allocates.

#include <filesystem>

#include "base/result.h"

namespace base {

// The absolute path of the running program's file (/proc/self/exe), or why
// it cannot be read.
Result<std::filesystem::path> executablePath();

}  // namespace base
