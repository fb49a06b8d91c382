/*
 * Finds the text that comes before a pattern's first match, using ICU regular expressions. Each
 * Regex shares one Compiled record through a shared pointer. compile() builds the ICU pattern at
 * once and returns nullopt for a pattern that does not compile. compileWhenUsed() only stores the
 * source and options, and the first get() compiles them under a once_flag, so concurrent first
 * uses compile just once. If that deferred compile fails, get() keeps returning null and every
 * search yields nullopt.
 */
#include "addons/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <mutex>
#include <string>

namespace wendrix::addons {
namespace {

std::unique_ptr<icu::RegexPattern> compilePattern(std::string_view pattern,
                                                  Regex::Options options) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern)),
      options == Regex::Options::caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError,
      status));
  // On a parse failure the unique_ptr still frees whatever compile returned, and the caller only
  // sees null.
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

}  // namespace

struct Regex::Compiled {
  // Set at once, or by the first use of a pattern compiled when used.
  std::unique_ptr<icu::RegexPattern> pattern;
  std::string source;
  Options options = Options::none;
  std::once_flag compileOnce;

  const icu::RegexPattern* get() {
    std::call_once(compileOnce, [this] {
      // Records built by compile() already hold a pattern, so the check skips compiling them.
      if (!pattern) pattern = compilePattern(source, options);
      // The source is only read inside this once-only block, so it is released after the single
      // attempt, whether that attempt succeeded or failed.
      source = {};
    });
    return pattern.get();
  }
};

std::optional<Regex> Regex::compile(std::string_view pattern, Options options) {
  auto compiled = compilePattern(pattern, options);
  if (!compiled) return std::nullopt;
  auto shared = std::make_shared<Compiled>();
  shared->pattern = std::move(compiled);
  return Regex(std::move(shared));
}

Regex Regex::compileWhenUsed(std::string_view pattern, Options options) {
  auto shared = std::make_shared<Compiled>();
  shared->source = pattern;
  shared->options = options;
  return Regex(std::move(shared));
}

std::optional<std::string> Regex::textBeforeFirstMatch(std::string_view text) const {
  const icu::RegexPattern* pattern = compiled_->get();
  if (!pattern) return std::nullopt;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text));
  UErrorCode status = U_ZERO_ERROR;
  // A matcher holds per-match state, so each search makes its own.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  // No match and a search error both give nullopt, so callers cannot tell them apart.
  if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  const int32_t start = matcher->start(status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string prefix;
  // start is a UTF-16 index into input, not a byte offset into text, so the prefix is cut from the
  // UnicodeString and converted back to UTF-8. For "é-x" with pattern "-", start is 1 and the
  // prefix is "é".
  input.tempSubString(0, start).toUTF8String(prefix);
  return prefix;
}

}  // namespace wendrix::addons
