/*
 * Replaces ":code:" runs in text with emoji from one fixed table, and hands out the table and its
 * distinct emoji. The table is kept sorted by code so that lookup can binary-search it, and the
 * static_assert stops the build if that order breaks. emojiUnescapedString scans the text once: it
 * copies bytes that are not colons and tests each colon-led run of code characters against the
 * table.
 */
#include "platform/emoji/emoji.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

// Sorted by code, for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kShortcodes = {{
    {"+1", "\U0001F44D"},
    {"-1", "\U0001F44E"},
    {"art", "\U0001F3A8"},
    {"bar_chart", "\U0001F4CA"},
    {"books", "\U0001F4DA"},
    {"briefcase", "\U0001F4BC"},
    {"bug", "\U0001F41B"},
    {"calendar", "\U0001F4C5"},
    {"chart_with_upwards_trend", "\U0001F4C8"},
    {"coffee", "\u2615"},
    {"computer", "\U0001F4BB"},
    {"email", "\U0001F4E7"},
    {"fire", "\U0001F525"},
    {"game_die", "\U0001F3B2"},
    {"hammer", "\U0001F528"},
    {"headphones", "\U0001F3A7"},
    {"heart", "\u2764\uFE0F"},
    {"house", "\U0001F3E0"},
    {"memo", "\U0001F4DD"},
    {"moon", "\U0001F319"},
    {"movie_camera", "\U0001F3A5"},
    {"musical_note", "\U0001F3B5"},
    {"notebook", "\U0001F4D3"},
    {"paintbrush", "\U0001F58C\uFE0F"},
    {"pencil2", "\u270F\uFE0F"},
    {"rainbow", "\U0001F308"},
    {"rocket", "\U0001F680"},
    {"satellite", "\U0001F4E1"},
    {"smile", "\U0001F604"},
    {"sparkles", "\u2728"},
    {"star", "\u2B50"},
    {"sun_with_face", "\U0001F31E"},
    {"tada", "\U0001F389"},
    {"test_tube", "\U0001F9EA"},
    {"thumbsup", "\U0001F44D"},
    {"tv", "\U0001F4FA"},
    {"warning", "\u26A0\uFE0F"},
    {"white_check_mark", "\u2705"},
    {"wrench", "\U0001F527"},
    {"zap", "\u26A1"},
}};

// An entry added out of order would make lower_bound miss codes silently. This check turns that
// into a compile error instead; "+" and "-" sort before the letters.
static_assert(std::is_sorted(kShortcodes.begin(), kShortcodes.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

// Only these characters can extend a code, so ":Fire:" stops at the "F" and is left as text.
bool isCodeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
}

// lower_bound lands on the first code not less than `code`, and the equality test rejects near
// misses. For example, "sun" lands on "sun_with_face" and gives null. The pointer returned points
// into the static table.
const std::string_view* lookup(std::string_view code) {
  auto it = std::lower_bound(kShortcodes.begin(), kShortcodes.end(), code,
                             [](const auto& entry, std::string_view c) { return entry.first < c; });
  return it != kShortcodes.end() && it->first == code ? &it->second : nullptr;
}

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> emojiShortcodes() {
  return kShortcodes;
}

// Linear search keeps the first place of each emoji. "+1" and "thumbsup" hold the same string, so
// it appears once, at the position of "+1".
std::vector<std::string_view> emojiCharacters() {
  std::vector<std::string_view> characters;
  for (const auto& [code, emoji] : kShortcodes) {
    if (std::find(characters.begin(), characters.end(), emoji) == characters.end())
      characters.push_back(emoji);
  }
  return characters;
}

std::string emojiUnescapedString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != ':') {
      out += text[i++];
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && isCodeCharacter(text[end]))
      ++end;
    // This needs a closing colon and a non-empty code, so "::" is never looked up. Because `end`
    // is at least `i + 1`, the loop always advances.
    if (end < text.size() && text[end] == ':' && end > i + 1) {
      if (const std::string_view* emoji = lookup(text.substr(i + 1, end - i - 1))) {
        out += *emoji;
        i = end + 1;
        continue;
      }
    }
    // Not a code: keep the colon and whatever follows up to the next colon,
    // which may open a code of its own.
    out.append(text.substr(i, end - i));
    // Example: in "a:b:fire:", the run ":b" is copied, and `i` stops on the second colon, which
    // then opens ":fire:".
    i = end;
  }
  return out;
}

}  // namespace platform
