/*
 * Checks that deviceIndependentModifierFlags keeps only the bits inside 0xFF0000 of a flag word,
 * both at compile time and at run time.
 */
#include "util/modifier_flags.h"

#include <gtest/gtest.h>

namespace wendrix {
namespace {

TEST(DeviceIndependentModifierFlags, KeepsOnlyTheEightModifierBits) {
  // This only compiles if the function is constexpr; 0x100108 loses its low bits 0x108 and keeps
  // 0x100000.
  static_assert(deviceIndependentModifierFlags(0x100108) == 0x100000);
  EXPECT_EQ(deviceIndependentModifierFlags(0x100108), 0x100000u);
  EXPECT_EQ(deviceIndependentModifierFlags(0xFFFF'FFFF'FFFF'FFFF), 0xFF0000u);
  EXPECT_EQ(deviceIndependentModifierFlags(0x1A0000), 0x1A0000u);
  EXPECT_EQ(deviceIndependentModifierFlags(0xFFFF), 0u);
}

}  // namespace
}  // namespace wendrix
