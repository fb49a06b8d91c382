/*
 * Resolves the user's XDG folders from the environment, reading it again on each call and keeping
 * only absolute values. A single variable or the home folder decides each home-relative folder.
 * Lists come from colon-separated variables with fixed fallbacks. The home folder comes from $HOME
 * or the password database through the reentrant getpwuid_r.
 */
#include "platform/paths/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace platform::paths {
namespace fs = std::filesystem;

namespace {

// A null pointer (unset variable), an empty string or a relative value all count as not absolute.
bool isAbsolute(const char* value) {
  return value && value[0] == '/';
}

// The variable's value when it is an absolute path.
std::optional<fs::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!isAbsolute(value)) return std::nullopt;
  return fs::path(value);
}

// The absolute entries of the colon-separated list in `name`, else `fallback`.
std::vector<fs::path> absoluteList(const char* name, std::vector<fs::path> fallback) {
  // Empty and relative entries are dropped one by one: "/a::rel:/b" gives /a and /b. The fallback
  // is used only when no entry survives.
  std::vector<fs::path> out;
  const char* value = std::getenv(name);
  std::string_view rest = value ? value : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    // When no colon is left, the last entry has been taken and the loop ends.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (out.empty()) return fallback;
  return out;
}

fs::path underHome(const char* name, const fs::path& fallback) {
  if (auto value = absoluteVariable(name)) return *value;
  // The fallback is relative and is joined to homeDirectory().
  return homeDirectory() / fallback;
}

}  // namespace

std::optional<fs::path> knownHomeDirectory() {
  if (auto home = absoluteVariable("HOME")) return home;
  // The reentrant lookup: callers run on any thread.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      isAbsolute(found->pw_dir)) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> loginName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return std::string(found->pw_name);
  }
  // Unlike the home folder, the password database comes before the environment here.
  if (const char* user = std::getenv("USER"); user && *user) return std::string(user);
  return std::nullopt;
}

fs::path homeDirectory() {
  return knownHomeDirectory().value_or("/tmp");
}

fs::path configHome() {
  return underHome("XDG_CONFIG_HOME", ".config");
}

fs::path dataHome() {
  return underHome("XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path cacheHome() {
  return underHome("XDG_CACHE_HOME", ".cache");
}

fs::path stateHome() {
  return underHome("XDG_STATE_HOME", fs::path(".local") / "state");
}

std::optional<fs::path> runtimeDirectory() {
  return absoluteVariable("XDG_RUNTIME_DIR");
}

std::vector<fs::path> configDirectories() {
  return absoluteList("XDG_CONFIG_DIRS", {"/etc/xdg"});
}

std::vector<std::string> currentDesktops() {
  std::vector<std::string> out;
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view rest = value ? value : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // Empty names are skipped: "A::B" gives A and B. Names are not otherwise checked.
    if (colon != 0) out.emplace_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return out;
}

std::vector<fs::path> dataDirectories() {
  return absoluteList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
}

std::vector<fs::path> dataSearchDirectories() {
  // dataHome() comes first, so user data outranks the system folders.
  std::vector<fs::path> out{dataHome()};
  for (auto& dir : dataDirectories())
    out.push_back(std::move(dir));
  return out;
}

}  // namespace platform::paths
