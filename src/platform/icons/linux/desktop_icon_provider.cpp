/*
 * Finds the image a program shows. A desktop entry's Icon key, or an executable's file name,
 * becomes an image file either through an absolute path or through a search of the hicolor theme
 * and pixmaps folders under the data folders. The file is then decoded by extension: PNG through
 * cairo, XPM through gdk-pixbuf, or SVG drawn with librsvg, into an Image of premultiplied ARGB
 * pixels. iconForFile is the entry point: it sorts the path by stat and falls back to a drawn
 * generic icon when a program's own icon fails. Each loader releases the C library objects it made
 * before it returns.
 */
#include "platform/icons/linux/desktop_icon_provider.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/paths/paths.h"

namespace platform {
namespace {

// stat follows symbolic links, so a link to a regular file counts as one.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

enum class FileKind { missing, regular, executable, other };

// Only ENOENT means missing. Any other stat failure, such as permission denied, counts as other,
// so the file is never read. Any one of the three execute bits makes the file executable.
FileKind kindOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? FileKind::missing : FileKind::other;
  if (!S_ISREG(st.st_mode)) return FileKind::other;
  return (st.st_mode & 0111) != 0 ? FileKind::executable : FileKind::regular;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Trimming carriage returns lets entries with CRLF line ends parse. A line that is all blanks
// gives an empty view.
std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Theme sizes tried in order: the combined icon draws at 16 and menus at 16
// or 32, so the nearest larger sizes come first.
constexpr const char* kSizes[] = {"32x32", "48x48", "64x64", "128x128", "256x256",
                                  "24x24", "22x22", "16x16", "512x512"};

}  // namespace

DesktopIconProvider::DesktopIconProvider(std::vector<std::string> dataDirs)
    : dataDirs_(std::move(dataDirs)) {}

// Home data comes before the system folders, so a user's icon wins over an installed one of the
// same name.
DesktopIconProvider DesktopIconProvider::fromEnvironment() {
  std::vector<std::string> dirs;
  for (const auto& dir : paths::dataSearchDirectories())
    dirs.push_back(dir.string());
  return DesktopIconProvider(std::move(dirs));
}

// Lines are read one at a time, and a group header switches whether keys count. The first Icon key
// of [Desktop Entry] decides: an empty value gives none instead of looking further. A localized
// key such as "Icon[de]" does not equal "Icon", so it is skipped.
std::optional<std::string> DesktopIconProvider::iconKey(std::string_view entry) {
  bool inMainGroup = false;
  std::size_t start = 0;
  while (start < entry.size()) {
    std::size_t end = entry.find('\n', start);
    if (end == std::string_view::npos) end = entry.size();
    const std::string_view line = trim(entry.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "Icon") continue;
    const std::string_view value = trim(line.substr(equals + 1));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

namespace {

// The pixels of an image surface (ARGB32 or RGB24); none otherwise.
std::optional<Image> imageOf(cairo_surface_t* surface) {
  std::optional<Image> image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (data && width > 0 && height > 0 &&
        (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)) {
      image.emplace(width, height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          std::uint32_t pixel = 0;
          std::memcpy(&pixel, data + static_cast<std::size_t>(y) * stride + 4 * x, 4);
          // The top byte of an RGB24 pixel is unused, so it is forced opaque. ARGB32 is already
          // premultiplied, so it is copied as is.
          if (format == CAIRO_FORMAT_RGB24) pixel |= 0xFF000000u;
          image->setPixel(x, y, pixel);
        }
      }
    }
  }
  return image;
}

}  // namespace

std::optional<Image> DesktopIconProvider::loadPng(const std::string& path) {
  // On an unreadable file cairo returns an error surface that imageOf rejects. Either way the
  // surface must still be destroyed.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  std::optional<Image> image = imageOf(surface);
  cairo_surface_destroy(surface);
  return image;
}

std::optional<Image> DesktopIconProvider::loadXpm(const std::string& path) {
  // Icons are small; a larger file is not one.
  constexpr std::size_t kMaxBytes = 4 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // Reading one byte past the limit tells a file of exactly 4 MiB (accepted) from a larger one
  // (gcount of kMaxBytes + 1, rejected).
  bytes.resize(kMaxBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.empty() || bytes.size() > kMaxBytes) return std::nullopt;
  // The XPM reader alone, whatever the bytes claim to be.
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("xpm", &error);
  if (!loader) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::optional<Image> image;
  // Thanks to short-circuiting, close runs here only after a successful write, and `error` holds
  // the failure of whichever call failed.
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                            bytes.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  if (!read) {
    if (error) g_error_free(error);
    error = nullptr;
    // A loader must be closed before it goes, even after a failed write.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  // The loader owns the pixbuf, which is why only the loader is unreferenced at the end.
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
      gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    // Rows are rowstride bytes apart, and each pixel holds `channels` bytes. This guards against
    // reading past a pixel with fewer channels than expected.
    if (data && width > 0 && height > 0 && channels >= (alpha ? 4 : 3)) {
      image.emplace(width, height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const guchar* p = data + static_cast<std::size_t>(y) * stride + channels * x;
          const std::uint32_t a = alpha ? p[3] : 0xFF;
          // Premultiplied, as the image keeps its pixels.
          const auto times = [a](guchar c) { return (c * a + 127) / 255; };
          // Pixbuf bytes come in R, G, B, A order and are packed here as 0xAARRGGBB. With
          // rounding, channel 255 at alpha 128 gives (32640 + 127) / 255 = 128.
          image->setPixel(x, y, a << 24 | times(p[0]) << 16 | times(p[1]) << 8 | times(p[2]));
        }
      }
    }
  }
  g_object_unref(loader);
  return image;
}

std::optional<Image> DesktopIconProvider::loadSvg(const std::string& path, int side) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(path.c_str(), &error);
  if (!handle) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // A new image surface starts fully transparent, so uncovered parts of the viewport stay clear.
  // If creation fails, imageOf rejects the error surface.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
  std::optional<Image> image;
  // The whole document is scaled to fit the side × side viewport. `error` is freed once, whether
  // or not the render failed.
  if (rsvg_handle_render_document(handle, cr, &viewport, &error)) image = imageOf(surface);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return image;
}

// Matching is by suffix and is case-sensitive, so ".SVG" and any other name go to loadPng, which
// fails unless the file really is a PNG.
std::optional<Image> DesktopIconProvider::load(const std::string& path) {
  if (endsWith(path, ".svg")) return loadSvg(path, kIconSide);
  if (endsWith(path, ".xpm")) return loadXpm(path);
  return loadPng(path);
}

const Image& DesktopIconProvider::genericProgramIcon() {
  // A window with a title bar, drawn once.
  static const Image icon = [] {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSide, kIconSide);
    cairo_t* cr = cairo_create(surface);
    const auto roundedRect = [cr](double x, double y, double w, double h, double r) {
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
      cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
      cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
      cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
    };
    roundedRect(3.5, 5.5, 25, 21, 2.5);
    cairo_set_source_rgb(cr, 0.96, 0.97, 0.98);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.33, 0.40, 0.47);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_rectangle(cr, 4, 6, 24, 5);
    cairo_fill(cr);
    cairo_rectangle(cr, 7, 14, 18, 2);
    cairo_rectangle(cr, 7, 18, 12, 2);
    cairo_set_source_rgb(cr, 0.70, 0.75, 0.80);
    cairo_fill(cr);
    cairo_destroy(cr);
    // If cairo fails, a blank image of the same side stands in, so callers always get an image.
    Image drawn = imageOf(surface).value_or(Image(kIconSide, kIconSide));
    cairo_surface_destroy(surface);
    return drawn;
  }();
  return icon;
}

std::optional<std::string> DesktopIconProvider::findThemedIcon(const std::string& name) const {
  // The size loop is outermost, so a 32x32 icon in any folder beats a 48x48 one in the first
  // folder. Only the file's existence is checked, not whether it decodes.
  for (const char* size : kSizes) {
    for (const std::string& dir : dataDirs_) {
      for (const char* extension : {".png", ".xpm"}) {
        const std::string candidate = dir + "/icons/hicolor/" + size + "/apps/" + name + extension;
        if (isRegularFile(candidate)) return candidate;
      }
    }
  }
  // Drawn to any size: the theme's scalable icon, then the pixmaps folder.
  for (const std::string& dir : dataDirs_) {
    const std::string candidate = dir + "/icons/hicolor/scalable/apps/" + name + ".svg";
    if (isRegularFile(candidate)) return candidate;
  }
  for (const std::string& dir : dataDirs_) {
    for (const char* extension : {".png", ".svg", ".xpm"}) {
      const std::string candidate = dir + "/pixmaps/" + name + extension;
      if (isRegularFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<Image> DesktopIconProvider::iconOfEntry(const std::string& path) const {
  std::ifstream in{path, std::ios::binary};
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const std::optional<std::string> icon = iconKey(text.str());
  if (!icon) return std::nullopt;
  // An absolute path is loaded only if it names a regular file, so a FIFO is never opened.
  if (icon->front() == '/') return isRegularFile(*icon) ? load(*icon) : std::nullopt;
  // A bare name never climbs out of the theme folders.
  if (icon->find('/') != std::string::npos) return std::nullopt;
  std::string name = *icon;
  for (const char* extension : {".png", ".svg", ".xpm"}) {
    // All three extensions are four characters long, so "editor.png" becomes the theme name
    // "editor".
    if (endsWith(name, extension)) name.resize(name.size() - 4);
  }
  const std::optional<std::string> file = findThemedIcon(name);
  if (!file) return std::nullopt;
  return load(*file);
}

std::optional<Image> DesktopIconProvider::iconForFile(std::string_view path) const {
  const std::string file(path);
  std::optional<Image> icon;
  switch (kindOf(file)) {
    case FileKind::missing:
      // A program no longer installed.
      return genericProgramIcon();
    case FileKind::other:
      // Only regular files are read: a FIFO or device under a saved (or
      // imported) bundle URL must not block or flood the caller.
      return std::nullopt;
    case FileKind::regular:
      if (!endsWith(path, ".desktop")) return std::nullopt;
      icon = iconOfEntry(file);
      break;
    case FileKind::executable:
      if (endsWith(path, ".desktop")) {
        icon = iconOfEntry(file);
      } else if (auto named = findThemedIcon(file.substr(file.rfind('/') + 1))) {
        icon = load(*named);
      }
      break;
  }
  // An image that decoded but is empty also falls back, so executables and desktop entries always
  // get an icon.
  if (!icon || icon->empty()) return genericProgramIcon();
  return icon;
}

}  // namespace platform
