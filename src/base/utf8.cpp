/*
 * Validates and repairs UTF-8, converts between UTF-8 and UTF-16, counts and truncates by UTF-16
 * units, and tests for blank text. `decodeOne` is the one decoder: each UTF-8 reader walks the
 * input with it, so validation, repair, conversion, length and truncation all agree on where a
 * character ends and what becomes U+FFFD. `appendUtf8` is its encoding counterpart and `unitsOf`
 * gives how many UTF-16 units a decoded value takes.
 */
#include "base/utf8.h"

#include <cstdint>

namespace base {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the character at `text[i]` and advances `i` past it. An ill-formed
// sequence yields U+FFFD and advances past its maximal subpart only: the
// lead byte plus the continuation bytes that were still acceptable.
char32_t decodeOne(std::string_view text, std::size_t& i, bool& valid) {
  // Reads as unsigned so that bytes from 0x80 up compare as 128 to 255 and not as negative chars.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  valid = true;
  // ASCII is one byte and is always valid.
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  // The range allowed for the second byte excludes overlong forms,
  // surrogates and values above U+10FFFF.
  std::uint8_t low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    // After 0xE0 a second byte below 0xA0 would be overlong, and after 0xED one above 0x9F would
    // encode a surrogate (U+D800 to U+DFFF).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one above 0x8F would
    // exceed U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A continuation byte (0x80 to 0xBF) or a lead 0xC0, 0xC1 or 0xF5 to 0xFF is consumed alone as
    // one U+FFFD.
    ++i;
    valid = false;
    return kReplacementCharacter;
  }
  std::size_t k = i + 1;
  for (std::size_t n = 1; n < length; ++n, ++k) {
    // `i` is left at the offending byte, so it is decoded afresh on the next call: E2 82 41 gives
    // U+FFFD and then 'A'.
    if (k >= text.size() || byte(k) < low || byte(k) > high) {
      i = k;
      valid = false;
      return kReplacementCharacter;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
    // Only the second byte has the narrowed range; every later continuation byte may be 0x80 to
    // 0xBF.
    low = 0x80;
    high = 0xBF;
  }
  i = k;
  return cp;
}

// Picks the byte count from the value and puts its bits in the lead byte's free bits, followed by
// six bits per continuation byte.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t unitsOf(char32_t cp) {
  return cp >= 0x10000 ? 2 : 1;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  bool valid = true;
  // Stops at the first ill-formed sequence; empty text is valid.
  for (std::size_t i = 0; i < text.size() && valid;)
    decodeOne(text, i, valid);
  return valid;
}

std::string repairUtf8(std::string_view text) {
  // Valid text is copied as it is without a second decode.
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  // A replacement takes three bytes and may stand for a single input byte, so the output can
  // outgrow the input; the extra reservation is only a hint.
  out.reserve(text.size() + 8);
  bool valid = true;
  for (std::size_t i = 0; i < text.size();)
    appendUtf8(out, decodeOne(text, i, valid));
  return out;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  bool valid = true;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = decodeOne(utf8, i, valid);
    // Example: U+1F600 gives v = 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a low unit of
    // 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // A high surrogate followed by a low one is joined back into a single code point and both
    // units are consumed.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, kReplacementCharacter);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  bool valid = true;
  for (std::size_t i = 0; i < utf8.size();)
    units += unitsOf(decodeOne(utf8, i, valid));
  return units;
}

std::string truncateUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::string out;
  std::size_t units = 0;
  bool valid = true;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = decodeOne(utf8, i, valid);
    units += unitsOf(cp);
    // The loop stops at the first character that would pass the limit: "a" plus U+1F600 with
    // maxUnits 1 counts 1 and then 3, so only "a" is kept.
    if (units > maxUnits) break;
    appendUtf8(out, cp);
  }
  return out;
}

namespace {

bool isWhiteSpaceOrNewline(char16_t c) {
  // Compares UTF-16 units one at a time; every value in this set lies below U+10000, so surrogate
  // halves never match.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool isBlank(std::string_view text) {
  // Loops over nothing for empty text, so empty text is blank.
  for (char16_t c : toUtf16(text)) {
    if (!isWhiteSpaceOrNewline(c)) return false;
  }
  return true;
}

}  // namespace base
