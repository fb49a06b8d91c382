/*
 * Tests DesktopIconProvider against icon folders built under a temporary root. Each test writes
 * PNG, SVG or XPM files into data directories laid out like an icon theme or a pixmaps folder, and
 * writes desktop entries through the fixture. It then asks iconForFile for an image and checks its
 * width and sample pixels. The provider is built from the list of data directories. Desktop
 * entries and executables yield an icon, falling back to the shared generic one, while other
 * files, folders and FIFOs yield none.
 */
#include "platform/icons/linux/desktop_icon_provider.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;

// Writes a PNG of one colour.
void writePng(const fs::path& path, int side, std::uint32_t argb) {
  fs::create_directories(path.parent_path());
  // Paints a side-by-side ARGB32 surface in one colour; shifts split the 0xAARRGGBB value, so kRed
  // gives red 1, green 0, blue 0, alpha 1. Every colour here is opaque, so cairo's premultiplied
  // storage equals the plain channels.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // On failure ASSERT_EQ returns only from this helper, not from the calling test.
  ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

class DesktopIconProviderTest : public ::testing::Test {
 protected:
  // Writes root_/applications/<name>.desktop with the given text, creating the folder, and returns
  // its path for iconForFile.
  std::string entry(const std::string& name, const std::string& text) {
    const fs::path path = root_ / "applications" / (name + ".desktop");
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }

  // temp_ is declared before root_, so it is constructed first and root_ can copy its path.
  support::TempDir temp_{"desktop-icons"};
  fs::path root_ = temp_.path();
};

TEST_F(DesktopIconProviderTest, IconKeyOfTheMainGroupOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> icon;
  };
  // A localized key such as Icon[de] is not the Icon key, and spaces around the key and the value
  // are trimmed. An Icon in a Desktop Action group, an empty value, or a key before any group
  // header all give no icon.
  const Case cases[] = {
      {"[Desktop Entry]\nName=Edit\nIcon=org.example.edit\n", "org.example.edit"},
      {"# comment\n[Desktop Entry]\nIcon[de]=bearbeiten\n Icon = edit \n", "edit"},
      {"[Desktop Action new]\nIcon=action\n[Desktop Entry]\nName=Edit\n", std::nullopt},
      {"[Desktop Entry]\nIcon=\n", std::nullopt},
      {"Icon=outside\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopIconProvider::iconKey(c.text), c.icon) << c.text;
  }
}

TEST_F(DesktopIconProviderTest, FindsIconsByPathAndInTheTheme) {
  const fs::path share = root_ / "share";
  const fs::path other = root_ / "other";
  // edit exists at 48 pixels in the first data directory and at 32 in the second. The 32-pixel one
  // is returned, so size preference outranks directory order.
  writePng(share / "icons/hicolor/48x48/apps/edit.png", 48, kRed);
  writePng(other / "icons/hicolor/32x32/apps/edit.png", 32, kGreen);  // preferred size
  writePng(other / "pixmaps/legacy.png", 8, kBlue);
  writePng(root_ / "own.png", 20, kRed);
  const DesktopIconProvider icons({share.string(), other.string()});

  const auto themed = icons.iconForFile(entry("edit", "[Desktop Entry]\nIcon=edit\n"));
  ASSERT_TRUE(themed.has_value());
  EXPECT_EQ(themed->width(), 32);
  EXPECT_EQ(themed->pixel(5, 5), kGreen);

  // A name with an extension is found as a file in a pixmaps folder, here at its own 8-pixel size.
  const auto pixmap = icons.iconForFile(entry("legacy", "[Desktop Entry]\nIcon=legacy.png\n"));
  ASSERT_TRUE(pixmap.has_value());
  EXPECT_EQ(pixmap->pixel(0, 0), kBlue);

  // An absolute Icon path is loaded at its own 20 pixels. This entry has no trailing newline, so a
  // last line without one must still be read.
  const auto own =
      icons.iconForFile(entry("own", "[Desktop Entry]\nIcon=" + (root_ / "own.png").string()));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->width(), 20);
  EXPECT_EQ(own->pixel(19, 19), kRed);
}

// Icons that exist only as SVG (a scalable theme icon, a pixmaps one) are
// drawn 32 pixels square.
TEST_F(DesktopIconProviderTest, DrawsSvgIconsOfTheThemeAndThePixmaps) {
  const fs::path share = root_ / "share";
  // Each SVG is a 48-unit square of one colour, so after drawing at kIconSide the centre pixel
  // (16, 16) shows that colour.
  const auto svg = [](const fs::path& path, const char* fill) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 48 48'>"
                        << "<rect width='48' height='48' fill='" << fill << "'/></svg>";
  };
  svg(share / "icons/hicolor/scalable/apps/pad.svg", "#ff0000");
  svg(share / "pixmaps/term.svg", "#0000ff");
  const DesktopIconProvider icons({share.string()});
  struct Case {
    const char* entry;
    std::uint32_t colour;
  };
  // pad is only in the theme's scalable folder, and term only in pixmaps.
  for (const Case& c : {Case{"pad", kRed}, Case{"term", kBlue}}) {
    const auto icon =
        icons.iconForFile(entry(c.entry, std::string("[Desktop Entry]\nIcon=") + c.entry + "\n"));
    ASSERT_TRUE(icon.has_value()) << c.entry;
    EXPECT_EQ(icon->width(), DesktopIconProvider::kIconSide);
    EXPECT_EQ(icon->pixel(16, 16), c.colour) << c.entry;
  }
}

// Programs that ship only an XPM icon: in the pixmaps folder, in the theme,
// by absolute path, or named after a program that has no desktop entry.
TEST_F(DesktopIconProviderTest, ReadsXpmIcons) {
  const fs::path share = root_ / "share";
  // Red, a blue middle and a transparent last row.
  const auto xpm = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The header reads 4 columns, 4 rows, 3 colours, one character per pixel: space is None, '.'
    // is red, '+' is blue. So (0, 0) is red, (1, 1) is in the blue middle, and (2, 3) is in the
    // blank last row and reads 0.
    std::ofstream(path) << "/* XPM */\nstatic char * icon_xpm[] = {\n\"4 4 3 1\",\n"
                        << "\" \tc None\",\n\".\tc #FF0000\",\n\"+\tc #0000FF\",\n"
                        << "\"....\",\n\".++.\",\n\".++.\",\n\"    \"};\n";
  };
  xpm(share / "pixmaps/calc.xpm");
  xpm(share / "icons/hicolor/48x48/apps/clock.xpm");
  xpm(root_ / "own.xpm");
  // tool has no desktop entry; the executable bin/tool below finds this XPM by its file name, and
  // owner_all makes it executable.
  xpm(share / "pixmaps/tool.xpm");
  const fs::path tool = root_ / "bin/tool";
  fs::create_directories(tool.parent_path());
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms::owner_all);
  const DesktopIconProvider icons({share.string()});
  // In order: a bare name found in pixmaps, a name with an extension found in the theme, an
  // absolute path, and a plain executable.
  const std::string files[] = {
      entry("calc", "[Desktop Entry]\nIcon=calc\n"),
      entry("clock", "[Desktop Entry]\nIcon=clock.xpm\n"),
      entry("own", "[Desktop Entry]\nIcon=" + (root_ / "own.xpm").string() + "\n"),
      tool.string(),
  };
  for (const std::string& file : files) {
    const auto icon = icons.iconForFile(file);
    ASSERT_TRUE(icon.has_value()) << file;
    EXPECT_EQ(icon->width(), 4) << file;
    EXPECT_EQ(icon->pixel(0, 0), kRed) << file;
    EXPECT_EQ(icon->pixel(1, 1), kBlue) << file;
    EXPECT_EQ(icon->pixel(2, 3), 0u) << file;
  }
}

// A program always has an icon: the generic one when its own cannot be
// found or read, or when it is no longer installed.
TEST_F(DesktopIconProviderTest, ProgramsWithoutAnIconOfTheirOwnHaveTheGenericOne) {
  const fs::path share = root_ / "share";
  // An edit icon is installed, yet the entry naming '../../edit' below still gets the generic
  // icon.
  writePng(share / "icons/hicolor/32x32/apps/edit.png", 32, kRed);
  fs::create_directories(share / "pixmaps");
  // A file that exists under the right name but does not parse as an image falls back to the
  // generic icon.
  std::ofstream(share / "pixmaps/broken.xpm") << "not an image";
  const fs::path bare = root_ / "bin/bare";
  fs::create_directories(bare.parent_path());
  std::ofstream(bare) << "#!/bin/sh\n";
  fs::permissions(bare, fs::perms::owner_all);
  const DesktopIconProvider icons({share.string()});
  // The generic icon is kIconSide wide and not transparent at its centre, so comparing centre
  // pixels below tells it apart from no image.
  const Image& generic = DesktopIconProvider::genericProgramIcon();
  ASSERT_EQ(generic.width(), DesktopIconProvider::kIconSide);
  EXPECT_NE(generic.pixel(16, 16), 0u);
  // In order: a missing entry, no Icon key, an unknown name, a climbing name, a missing SVG path,
  // an unreadable XPM, an executable with no icon anywhere, and a program path that does not
  // exist.
  const std::string programs[] = {
      (root_ / "applications/absent.desktop").string(),
      entry("none", "[Desktop Entry]\nName=None\n"),
      entry("unknown", "[Desktop Entry]\nIcon=unknown\n"),
      entry("climb", "[Desktop Entry]\nIcon=../../edit\n"),
      entry("svg", "[Desktop Entry]\nIcon=" + root_.string() + "/x.svg\n"),
      entry("broken", "[Desktop Entry]\nIcon=broken\n"),
      bare.string(),
      (root_ / "bin/uninstalled").string(),
  };
  // Each case must give an image with the generic icon's width and centre pixel.
  for (const std::string& program : programs) {
    const auto icon = icons.iconForFile(program);
    ASSERT_TRUE(icon.has_value()) << program;
    EXPECT_EQ(icon->width(), generic.width()) << program;
    EXPECT_EQ(icon->pixel(16, 16), generic.pixel(16, 16)) << program;
  }
}

TEST_F(DesktopIconProviderTest, OtherFilesHaveNoIcon) {
  // The provider is built before its data directory exists. A PNG that is neither a desktop entry
  // nor an executable gets no icon, and neither does a folder.
  const DesktopIconProvider icons({(root_ / "share").string()});
  writePng(root_ / "share/icons/hicolor/32x32/apps/edit.png", 32, kRed);
  EXPECT_FALSE(icons.iconForFile((root_ / "share/icons/hicolor/32x32/apps/edit.png").string()));
  EXPECT_FALSE(icons.iconForFile((root_ / "share").string()));
}

TEST_F(DesktopIconProviderTest, FifosAreNotOpened) {
  // Opening a FIFO without a writer would block for ever.
  const DesktopIconProvider icons({(root_ / "share").string()});
  const fs::path fifoEntry = root_ / "fifo.desktop";
  const fs::path fifoIcon = root_ / "fifo.png";
  // mkfifo leaves both FIFOs without a writer.
  ASSERT_EQ(::mkfifo(fifoEntry.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(fifoIcon.c_str(), 0600), 0);
  // The call must return without blocking, and a FIFO entry gives no icon at all rather than the
  // generic one.
  EXPECT_FALSE(icons.iconForFile(fifoEntry.string()));
  // A program whose icon is a FIFO has the generic icon.
  const auto pipe = icons.iconForFile(entry("pipe", "[Desktop Entry]\nIcon=" + fifoIcon.string()));
  ASSERT_TRUE(pipe.has_value());
  EXPECT_EQ(pipe->pixel(16, 16), DesktopIconProvider::genericProgramIcon().pixel(16, 16));
}

}  // namespace
}  // namespace platform
