/*
 * Exercises TLMCustomProperties through its setters, validators and propertiesImmutableCopy,
 * checking both what ends up stored and the exact messages logged. Each case builds a fresh
 * properties object and a LogCapture, which holds only the lines logged while it exists. The
 * setters take the value first and the key second, and they return the object so calls can be
 * chained. The cases cover key syntax and length, the 60-item cap, value limits, how booleans and
 * numbers are tagged when serialized, and setters running on several threads at once.
 */
#include "telemetry/model/custom_properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/telemetry_log_capture.h"

namespace tlm {
namespace {

using testing::LogCapture;

// Shared tail of the invalid-key error. Each expected message is the prefix, the key, then this
// suffix, so the empty key yields the prefix followed directly by the suffix.
const std::string kMustMatch = "\" must match \"^[a-zA-Z][a-zA-Z0-9]*$\"";

// Rejected keys include one starting with a digit, ones with underscore or hyphen, the empty key
// and a non-ASCII letter. The length boundary is 128 accepted and 129 refused, and the refusal
// uses a separate length message instead of the pattern message.
TEST(CustomPropertiesTest, KeyChecks) {
  struct Case {
    std::string key;
    bool valid;
    std::string message;
  } cases[] = {
      {"a1", true, ""},
      {"Ab9z", true, ""},
      {"1a", false, "Custom property \"1a" + kMustMatch},
      {"a_b", false, "Custom property \"a_b" + kMustMatch},
      {"a-b", false, "Custom property \"a-b" + kMustMatch},
      {"", false, "Custom property \"" + kMustMatch},
      {"é", false, "Custom property \"é" + kMustMatch},
      {std::string(128, 'k'), true, ""},
      {std::string(129, 'k'), false,
       "Custom property \"" + std::string(129, 'k') +
           "\" length cannot be longer than \"128\" characters."},
  };
  for (const auto& c : cases) {
    TLMCustomProperties properties;
    // Built inside the loop so that each case sees only its own log lines.
    LogCapture logs;
    EXPECT_EQ(properties.isValidKey(c.key), c.valid) << c.key;
    if (c.valid) {
      EXPECT_TRUE(logs.lines().empty());
    } else {
      // Each rejected key must log exactly one Error. ASSERT stops the case before messages()[0]
      // is read from an empty list.
      ASSERT_EQ(logs.lines().size(), 1u);
      EXPECT_EQ(logs.lines()[0].level, TLMLogLevel::Error);
      EXPECT_EQ(logs.messages()[0], c.message);
    }
  }
  LogCapture logs;
  // A missing key is refused with the same message as the empty string.
  EXPECT_FALSE(TLMCustomProperties().isValidKey(std::nullopt));
  EXPECT_EQ(logs.messages()[0], "Custom property \"" + kMustMatch);
}

// Keys k0..k59 fill the store to its cap of 60. A 61st new key is refused, while overwriting or
// clearing keys already held still works because neither adds an item.
TEST(CustomPropertiesTest, SixtyKeysThenOnlyHeldKeysChange) {
  TLMCustomProperties properties;
  for (int i = 0; i < 60; ++i)
    properties.setNumber(std::int64_t{i}, "k" + std::to_string(i));
  LogCapture logs;
  properties.setString("x", "extra");
  EXPECT_EQ(logs.messages(),
            std::vector<std::string>{"Custom properties cannot contain more than \"60\" items."});
  logs.clear();
  // Overwriting k0 logs the Warning checked below, and clearing k1 adds the second of the two log
  // lines.
  properties.setString("x", "k0").clearPropertyForKey("k1");
  auto held = properties.propertiesImmutableCopy();
  EXPECT_EQ(held.size(), 60u);
  EXPECT_EQ(held.count("extra"), 0u);
  EXPECT_EQ(held["k0"], TLMCustomPropertyValue(std::string("x")));
  // A cleared key stays in the map as a TLMCustomPropertyClear marker. That is why the size is
  // still 60 and not 59.
  EXPECT_EQ(held["k1"], TLMCustomPropertyValue(TLMCustomPropertyClear{}));
  ASSERT_EQ(logs.lines().size(), 2u);
  EXPECT_EQ(logs.lines()[0].level, TLMLogLevel::Warning);
  EXPECT_EQ(logs.messages()[0],
            "Custom property \"k0\" is already set or cleared and will be overridden.");
}

// Every rejected value leaves the map unchanged and logs one message, in call order. Key "s" is
// set to "kept" first so the too-long value under "s" can be seen not to replace it.
TEST(CustomPropertiesTest, ValueChecks) {
  TLMCustomProperties properties;
  properties.setString("kept", "s");
  LogCapture logs;
  // The override warning for "s" is logged before the too-long error. The key check therefore runs
  // before the value check, yet "s" still holds "kept" afterwards.
  properties.setString(std::string(129, 'v'), "s")
      .setNumber(std::numeric_limits<double>::quiet_NaN(), "n")
      .setNumber(std::numeric_limits<double>::infinity(), "n")
      .setNumber(-std::numeric_limits<double>::infinity(), "n");
  // Emoji count two UTF-16 units each: 64 of them are 128 units.
  std::string emoji;
  // The 64 four-byte sequences come to 256 bytes but only 128 UTF-16 units, and they are accepted.
  // The limit therefore counts UTF-16 units, and one more ASCII character makes 129 units, which
  // is refused.
  for (int i = 0; i < 64; ++i)
    emoji += "\xF0\x9F\x98\x80";
  properties.setString(emoji, "e").setString(emoji + "a", "f");
  EXPECT_FALSE(properties.isValidValue(std::nullopt));

  auto held = properties.propertiesImmutableCopy();
  EXPECT_EQ(held["s"], TLMCustomPropertyValue(std::string("kept")));
  // None of the three non-finite numbers was stored under "n".
  EXPECT_EQ(held.count("n"), 0u);
  EXPECT_EQ(held.count("e"), 1u);
  EXPECT_EQ(held.count("f"), 0u);
  const std::string tooLong =
      "Custom property value length cannot be longer than \"128\" characters.";
  const std::string notFinite = "Custom property value cannot be NaN or infinite.";
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{
                "Custom property \"s\" is already set or cleared and will be overridden.", tooLong,
                notFinite, notFinite, notFinite, tooLong,
                "Custom property value cannot be null, did you mean to call clear?"}));
}

// A bool must serialize with type "boolean" even though setNumber(1) would hold the same truth
// value. The second check shows a number keeps type "number".
TEST(CustomPropertiesTest, BooleansStayApartFromNumbers) {
  TLMCustomProperties properties;
  properties.setBool(true, "b").setNumber(std::int64_t{1}, "n");
  auto held = properties.propertiesImmutableCopy();
  EXPECT_EQ(TLMCustomPropertiesLog::serializeProperty(held["b"])->dump(),
            R"({"type":"boolean","value":true})");
  EXPECT_EQ(TLMCustomPropertiesLog::serializeProperty(held["n"])->dump(),
            R"({"type":"number","value":1})");
}

// Four threads each set 15 distinct keys, which is exactly the 60-item cap. A lost update or a
// wrongly counted item under contention would show up as a size other than 60.
TEST(CustomPropertiesTest, ConcurrentSettersKeepEveryKey) {
  TLMCustomProperties properties;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes. properties is captured by
    // reference so that all threads write the same object.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i)
        properties.setNumber(std::int64_t{i}, "t" + std::to_string(t) + "k" + std::to_string(i));
    });
  }
  // Every thread is joined before the copy is read, so all 60 setters have returned.
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(properties.propertiesImmutableCopy().size(), 60u);
}

}  // namespace
}  // namespace tlm
