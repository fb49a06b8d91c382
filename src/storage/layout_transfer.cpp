/*
 * Exports the saved layouts to a JSON file chosen in a save sheet, and imports layouts from a file
 * chosen in an open sheet. Each sheet is wrapped as a Single that yields the chosen URL, or
 * nothing unless the user confirmed. Export and import are deferred Singles: at subscription they
 * check the URL and the owner, take the current saved layouts once from the storage, then write
 * the file or merge the imported layouts into the storage. The collaborators sit in one immutable
 * Context held by shared pointer and captured by the Singles, which keeps it alive independently
 * of the LayoutTransfer. An imported name that clashes gets an "(Imported)" suffix, or one with
 * random digits.
 */
#include "storage/layout_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "analytics/record_replacements.h"
#include "analytics/track.h"
#include "analytics/vocabulary.h"
#include "coding/codable.h"
#include "model/json_coders.h"
#include "storage/text_file.h"

namespace wendrix {
namespace {

// The number of random digits in the second candidate name.
constexpr std::size_t kImportedNameDigits = 8;

// Sets the title, the suggested file name, and the one allowed file type.
platform::FilePanelOptions panelOptions(std::string_view title) {
  return platform::FilePanelOptions{
      std::string(title), std::string(kTransferFileName), {std::string(kTransferFileType)}};
}

using PanelStarter = void (platform::FilePanels::*)(const platform::FilePanelOptions&,
                                                    platform::PanelParent*,
                                                    platform::PanelCompletion);

// The member-function pointer picks the save or open sheet. The panels are captured by shared
// pointer, so they outlive the call until the completion runs. Any response other than ok yields
// an empty optional, even when a URL came with it.
rx::Single<std::optional<base::Url>> showPanel(std::shared_ptr<platform::FilePanels> panels,
                                               PanelStarter start, std::string_view title,
                                               platform::PanelParent* window) {
  using Result = std::optional<base::Url>;
  return rx::Single<Result>::create([panels = std::move(panels), start,
                                     options = panelOptions(title),
                                     window](const rx::Single<Result>::SingleObserver& observer) {
    ((*panels).*start)(
        options, window,
        [observer](platform::PanelResponse response, std::optional<base::Url> url) {
          observer(response == platform::PanelResponse::ok ? std::move(url) : Result());
        });
    return rx::Disposables::create();
  });
}

}  // namespace

// The message is built from the domain and the numeric code, e.g. code 3 ends in "(<domain> error
// 3.)".
base::Error DataExportErrors::make(DataExportError code) {
  const auto number = static_cast<std::int64_t>(code);
  return base::Error(std::string(kDomain), number,
                     "The operation couldn\u2019t be completed. (" + std::string(kDomain) +
                         " error " + std::to_string(number) + ".)");
}

// Encodes as a dictionary with the single key "layouts".
coding::Value ExportData::encode() const {
  coding::Dictionary d;
  coding::put(d, "layouts", layouts);
  return d;
}

// "layouts" is read as a required field, and `finish` decides between the data and a field error.
base::Result<ExportData> ExportData::decode(const coding::Reader& reader) {
  coding::Fields f(reader);
  ExportData data;
  data.layouts = f.required<std::vector<Layout>>("layouts");
  return f.finish(std::move(data));
}

// Returns a value in [0, bound), drawn uniformly.
std::uint32_t systemUniformRandom(std::uint32_t bound) {
  return ::arc4random_uniform(bound);
}

// For a count of 8, this gives 8 characters, each '0' to '9'.
std::string randomDigitString(std::size_t count, const UniformRandom& random) {
  static constexpr char kDigits[] = "0123456789";
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The modulo only guards against a source that breaks its bound.
    out.push_back(kDigits[random(10) % 10]);
  }
  return out;
}

// For "Work", it first tries "Work (Imported)", then something like "Work (Imported 40518327)". If
// both are taken in `saved`, it gives nothing.
std::optional<std::string> importedLayoutName(std::string_view name,
                                              const std::vector<Layout>& saved,
                                              const UniformRandom& random) {
  std::string first = std::string(name) + " (Imported)";
  if (isLayoutNameFree(saved, first)) return first;
  std::string second =
      std::string(name) + " (Imported " + randomDigitString(kImportedNameDigits, random) + ")";
  if (isLayoutNameFree(saved, second)) return second;
  return std::nullopt;
}

// Any decoding failure gives nothing, so callers cannot tell bad JSON from a wrong shape.
std::optional<std::vector<Layout>> decodeExportData(std::string_view text) {
  auto data = sharedJSONDecoder().decode<ExportData>(text);
  if (!data) return std::nullopt;
  return std::move(data).value().layouts;
}

LayoutTransfer::LayoutTransfer(std::shared_ptr<DefaultsStorage> storage,
                               std::shared_ptr<platform::FilePanels> panels,
                               std::shared_ptr<const platform::BundleProvider> bundles,
                               UniformRandom random)
    : context_(std::make_shared<const Context>(
          Context{std::move(storage), std::move(panels), std::move(bundles), std::move(random)})) {}

rx::Single<std::optional<base::Url>> LayoutTransfer::showLayoutsExportPanel(
    platform::PanelParent* window) const {
  return showPanel(context_->panels, &platform::FilePanels::beginSaveSheet, kExportPanelTitle,
                   window);
}

rx::Single<std::optional<base::Url>> LayoutTransfer::showLayoutsImportPanel(
    platform::PanelParent* window) const {
  return showPanel(context_->panels, &platform::FilePanels::beginOpenSheet, kImportPanelTitle,
                   window);
}

// Takes the current value of the storage's value stream as a Single.
rx::Single<std::vector<Layout>> LayoutTransfer::savedLayouts(const Context& context) {
  return context.storage->layouts().valueStream().take(1).asSingle();
}

// Deferred, so the URL and the owner are checked when the Single is subscribed, not when it is
// made. A missing URL or an expired owner gives false, not an error.
rx::Single<bool> LayoutTransfer::exportLayoutsToFile(const std::optional<base::Url>& url,
                                                     const Owner& owner) const {
  return rx::Single<bool>::deferred([context = context_, url, owner]() -> rx::Single<bool> {
    if (!url || owner.expired()) return rx::Single<bool>::just(false);
    return savedLayouts(*context).map([context, url = *url](const std::vector<Layout>& layouts) {
      return write(*context, layouts, url);
    });
  });
}

bool LayoutTransfer::writeLayouts(const std::vector<Layout>& layouts, const base::Url& url) const {
  return write(*context_, layouts, url);
}

// Encodes, requires a local file path, then writes atomically. Any failure is tracked with
// replacements built from the layouts and gives false, so export failures never reach the Single
// as errors.
bool LayoutTransfer::write(const Context& context, const std::vector<Layout>& layouts,
                           const base::Url& url) {
  base::Status written = [&]() -> base::Status {
    auto text = sharedJSONEncoder().encode(ExportData{layouts});
    if (!text) return text.error();
    const std::optional<std::string> path = url.filePath();
    if (!path) {
      return base::Error(
          std::string(FileError::kDomain), FileError::writeFailed,
          "The file couldn\u2019t be saved: " + url.absoluteString() + " is not a local file.");
    }
    return writeFileAtomically(*path, *text);
  }();
  if (written) return true;

  Track::errorWithLocation(written.error(), error_location::kPrefsExport001,
                           anonymizingReplacementsForLayouts(layouts, *context.bundles));
  return false;
}

// A missing URL or an expired owner gives false. A non-local URL, an unreadable file or
// undecodable content becomes a Single error. Otherwise it gives the result of the merge.
rx::Single<bool> LayoutTransfer::importLayoutsFromFile(const std::optional<base::Url>& url,
                                                       const Owner& owner) const {
  return rx::Single<bool>::deferred([context = context_, url, owner]() -> rx::Single<bool> {
    if (!url || owner.expired()) return rx::Single<bool>::just(false);
    const std::optional<std::string> path = url->filePath();
    if (!path) {
      return rx::Single<bool>::error(base::Error(
          std::string(FileError::kDomain), FileError::readFailed,
          "The file couldn\u2019t be opened: " + url->absoluteString() + " is not a local file."));
    }
    auto text = readUtf8File(*path);
    if (!text) return rx::Single<bool>::error(text.error());
    auto imported = decodeExportData(*text);
    if (!imported) {
      return rx::Single<bool>::error(
          DataExportErrors::make(DataExportError::FailedToParseImportedFile));
    }
    return savedLayouts(*context).map(
        [context, owner, imported = std::move(*imported)](const std::vector<Layout>& saved) {
          return merge(*context, saved, owner, imported);
        });
  });
}

bool LayoutTransfer::mergeImportedLayouts(const std::vector<Layout>& saved, const Owner& owner,
                                          const std::vector<Layout>& imported) const {
  return merge(*context_, saved, owner, imported);
}

// The owner is checked again here, which also covers direct calls through `mergeImportedLayouts`.
// With saved [Work] and imported [Work, Home], accepted becomes [Work (Imported), Home], and the
// list stored is [Work, Work (Imported), Home]. A layout that cannot be named is dropped and
// tracked.
bool LayoutTransfer::merge(const Context& context, const std::vector<Layout>& saved,
                           const Owner& owner, const std::vector<Layout>& imported) {
  if (owner.expired()) return false;
  std::vector<Layout> accepted;
  for (const Layout& layout : imported) {
    // Names are compared with the layouts saved before the import only.
    if (!layoutNamed(saved, layout.name)) {
      accepted.push_back(layout);
      continue;
    }
    std::optional<std::string> name = importedLayoutName(layout.name, saved, context.random);
    if (!name) {
      Track::error(base::Error("Wendrix.LayoutImport", 1, std::string(kFailedToFindImportName)));
      continue;
    }
    Layout renamed = layout;
    renamed.name = std::move(*name);
    accepted.push_back(std::move(renamed));
  }
  // With nothing accepted, nothing is written and the result is false.
  if (accepted.empty()) return false;

  std::vector<Layout> merged = saved;
  merged.insert(merged.end(), std::make_move_iterator(accepted.begin()),
                std::make_move_iterator(accepted.end()));
  // Accepted layouts go after the saved ones, in import order.
  context.storage->layouts().setValue(merged);
  // A store that refused the write has already been reported; what it holds
  // now tells whether the layouts were stored.
  return sameNames(context.storage->loadLayouts(), merged);
}

}  // namespace wendrix
