#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The parameters of a URL query ("name=Work+Setup&x=1"): pieces split at
// every "&", each split at "="; a piece without exactly one "=" is skipped.
// Keys are taken as written; values have "+" read as a space and are then
// percent-decoded: none where an escape is malformed or decodes to text that
// is not UTF-8. A later piece with the same key wins.
std::map<std::string, std::optional<std::string>> queryParameters(std::string_view query);

// The same parameters with a value that cannot be decoded read as "".
std::map<std::string, std::string> parseQueryString(std::string_view query);

// `text` with every "%XX" escape decoded; none when an escape is malformed
// or the result is not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace base
