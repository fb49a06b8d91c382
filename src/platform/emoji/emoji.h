#pragma once

// The emoji the program knows by shortcode (":rocket:" -> 🚀): what layout
// names from URLs may spell and what the emoji picker offers.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The shortcode table: (code, emoji) pairs sorted by code. Codes are
// lowercase letters, digits, "_", "+" and "-".
std::span<const std::pair<std::string_view, std::string_view>> emojiShortcodes();

// The emoji of the table, each once, in the table's order.
std::vector<std::string_view> emojiCharacters();

// `text` with every ":code:" of the shortcode table replaced by its emoji.
// Text between colons that is not a known code stays as written (its
// closing colon may open the next code).
std::string emojiUnescapedString(std::string_view text);

}  // namespace platform
