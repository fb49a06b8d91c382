#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/icons/icon_provider.h"

namespace platform {

// Icons of programs, as the desktop shows them. A desktop entry's icon is its
// Icon key: an absolute path of a PNG, XPM or SVG file, or an icon name looked
// up in the hicolor theme (PNG or XPM, the size nearest 32 first, then the
// scalable SVG) and then in the pixmaps folders (PNG, SVG, XPM). A program
// without a desktop entry (an executable file) has the icon named after its
// file, looked up the same way. SVG icons are drawn 32 pixels square. A
// program always has an icon: one whose own cannot be found or read (or that
// is no longer installed) has the generic program icon. Other files (folders,
// documents, pipes) have none.
class DesktopIconProvider final : public IconProvider {
 public:
  // `dataDirs`: the XDG data folders to search, most important first.
  explicit DesktopIconProvider(std::vector<std::string> dataDirs);
  // Searches the XDG data folders of paths::dataSearchDirectories().
  static DesktopIconProvider fromEnvironment();

  std::optional<Image> iconForFile(std::string_view path) const override;

  // The value of the Icon key of the [Desktop Entry] group of the entry's
  // text, if it has one.
  static std::optional<std::string> iconKey(std::string_view desktopEntry);
  // The side an SVG icon is drawn at.
  static constexpr int kIconSide = 32;

  // The PNG file at `path` as an image; none when it cannot be read.
  static std::optional<Image> loadPng(const std::string& path);
  // The XPM file at `path` as an image; none when it cannot be read.
  static std::optional<Image> loadXpm(const std::string& path);
  // The SVG file at `path` drawn `side` pixels square; none when it cannot
  // be read.
  static std::optional<Image> loadSvg(const std::string& path, int side);
  // A PNG, XPM or SVG file, by its name.
  static std::optional<Image> load(const std::string& path);
  // The icon of a program without one of its own, kIconSide pixels square.
  static const Image& genericProgramIcon();

 private:
  std::optional<std::string> findThemedIcon(const std::string& name) const;
  // The icon a desktop entry's Icon key names, if it can be found and read.
  std::optional<Image> iconOfEntry(const std::string& path) const;

  std::vector<std::string> dataDirs_;
};

}  // namespace platform
