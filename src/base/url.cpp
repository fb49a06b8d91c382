/*
 * Wraps uriparser. Parsing keeps the given text, a lower-cased scheme, the host, the still-encoded
 * path and the query. File URLs are built from paths by percent-encoding every byte outside the
 * path's allowed set. Paths are decoded on demand, and a file URL's path is also given as a local
 * path. Relative references are resolved against the kept text, and the result is parsed again so
 * its fields come out as parse makes them.
 */
#include "base/url.h"

#include <uriparser/Uri.h>

#include <cstring>
#include <utility>

#include "base/hex_digit.h"

namespace base {
namespace {

// Owns the members of a parsed UriUriA.
struct ParsedUri {
  UriUriA uri{};
  // Set only after uriparser has filled the members, so the destructor frees nothing it did not
  // allocate.
  bool live = false;
  ~ParsedUri() {
    if (live) uriFreeUriMembersA(&uri);
  }
  bool parse(std::string_view text) {
    const char* error = nullptr;
    live =
        uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
    return live;
  }
};

std::string rangeText(const UriTextRangeA& range) {
  // An absent component has null pointers and reads as empty.
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string(range.first, range.afterLast);
}

// %XX escapes decoded to bytes; a malformed escape is kept as written.
std::string percentDecodeKeepingMalformed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes only a "%" followed by two hex digits; "%zz" or a trailing "%4" stays as written.
    if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
        hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Characters kept as they are in a path: unreserved, sub-delims, ":", "@", "/".
bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  ParsedUri parsed;
  // A relative reference, which has no scheme, gives none.
  if (!parsed.parse(text) || parsed.uri.scheme.first == nullptr) return std::nullopt;
  const UriUriA& uri = parsed.uri;
  Url url;
  url.text_ = std::string(text);
  url.scheme_ = lower(rangeText(uri.scheme));
  url.host_ = rangeText(uri.hostText);
  // Segments are joined again; an empty segment's range does not point into
  // the text, so the path cannot be sliced out of it.
  if (uri.pathHead != nullptr) {
    // With a host or an absolute path, the first segment also gets a leading "/"; otherwise
    // segments are only joined by "/".
    const bool leadingSlash = uri.hostText.first != nullptr || uri.absolutePath;
    for (const UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) {
      if (segment != uri.pathHead || leadingSlash) url.rawPath_ += '/';
      url.rawPath_ += rangeText(segment->text);
    }
  }
  url.query_ = rangeText(uri.query);
  return url;
}

Url Url::fromFilePath(std::string_view absolutePath, bool isDirectory) {
  std::string encoded;
  // An empty or relative path gains a leading "/", so "" encodes as "/" and back() below always
  // has a character.
  if (absolutePath.empty() || absolutePath.front() != '/') encoded += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : absolutePath) {
    const auto byte = static_cast<unsigned char>(c);
    if (keptInPath(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      // High nibble, then low nibble: a space (0x20) becomes "%20".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  if (isDirectory && encoded.back() != '/') encoded += '/';
  Url url;
  url.text_ = "file://" + encoded;
  url.scheme_ = "file";
  url.rawPath_ = std::move(encoded);
  return url;
}

std::string Url::scheme() const {
  return scheme_;
}

std::string Url::path() const {
  return percentDecodeKeepingMalformed(rawPath_);
}

bool Url::isFileUrl() const {
  return scheme_ == "file";
}

std::optional<std::string> Url::filePath() const {
  if (!isFileUrl()) return std::nullopt;
  // Any host other than "localhost", in any case, names another machine and has no local path.
  if (!host_.empty() && lower(host_) != "localhost") return std::nullopt;
  std::string decoded = path();
  // A decoded NUL cannot appear in a file path, so such a URL gives none.
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
  // A trailing "/" is dropped except for the root: "/tmp/" gives "/tmp", while "/" stays "/".
  if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

std::optional<Url> Url::resolve(std::string_view relative) const {
  ParsedUri base, reference;
  // Both are parsed again from text because a Url keeps no uriparser structures.
  if (!base.parse(text_) || !reference.parse(relative)) return std::nullopt;
  ParsedUri resolved;
  if (uriAddBaseUriExA(&resolved.uri, &reference.uri, &base.uri, URI_RESOLVE_STRICTLY) !=
      URI_SUCCESS)
    return std::nullopt;
  // Marked only after a successful resolve, so the destructor frees the members uriparser
  // allocated.
  resolved.live = true;
  int required = 0;
  if (uriToStringCharsRequiredA(&resolved.uri, &required) != URI_SUCCESS) return std::nullopt;
  // One extra byte for the terminating NUL that uriToStringA writes.
  std::string out(static_cast<std::size_t>(required) + 1, '\0');
  int written = 0;
  if (uriToStringA(out.data(), &resolved.uri, required + 1, &written) != URI_SUCCESS)
    return std::nullopt;
  (void)written;
  // Cuts the string at the first NUL, leaving only the characters written.
  out.resize(std::strlen(out.c_str()));
  return parse(out);
}

}  // namespace base
