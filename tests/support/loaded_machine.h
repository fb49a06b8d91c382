#pragma once

#include <chrono>

namespace support {

// How long a test waits for something that is sure to come (a window
// shown, a program's end, a client's answer, which its own deadlines bring
// within 55 s of its start) before it fails. CI machines are shared and
// loaded, and a program's start under AddressSanitizer alone can take
// several seconds there; only a fault reaches this limit.
constexpr std::chrono::seconds kLoadedMachine{90};

}  // namespace support
