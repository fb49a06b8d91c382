/*
 * Parses URL query strings. Pieces are cut at "&", then at "=". In each value "+" becomes a space,
 * and the value is then percent-decoded into checked UTF-8. parseQueryString flattens values that
 * fail to decode into empty strings.
 */
#include "base/query_string.h"

#include <utility>
#include <vector>

#include "base/hex_digit.h"
#include "base/utf8.h"

namespace base {
namespace {

// Keeps empty parts: "a&&b" gives "a", "", "b", and text without the separator gives one part
// holding it all.
std::vector<std::string_view> splitAll(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two characters after "%": for "%4" at the end, i + 2 equals the size and
    // decoding fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::map<std::string, std::optional<std::string>> queryParameters(std::string_view query) {
  std::map<std::string, std::optional<std::string>> parameters;
  for (const std::string_view piece : splitAll(query, '&')) {
    const std::vector<std::string_view> parts = splitAll(piece, '=');
    // A piece such as "flag" or "a=b=c" does not split into two parts, so it is dropped.
    if (parts.size() != 2) continue;
    std::string value(parts[1]);
    // Done before decoding, so "%2B" still decodes to a literal "+".
    for (char& c : value) {
      if (c == '+') c = ' ';
    }
    parameters[std::string(parts[0])] = percentDecode(value);
  }
  return parameters;
}

std::map<std::string, std::string> parseQueryString(std::string_view query) {
  std::map<std::string, std::string> parameters;
  for (auto& [key, value] : queryParameters(query))
    parameters.emplace(key, std::move(value).value_or(std::string()));
  return parameters;
}

}  // namespace base
