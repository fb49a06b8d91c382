/*
 * Builds saved layouts, converts them to and from the coding layer's values, and compares lists of
 * them by name. There are two decoding paths: decode works through a Reader over a Value tree,
 * while decodeStored and decodeStoredLayouts read property-list objects in place. The in-place
 * path answers nullopt whenever it cannot match decode, and one bad record drops the whole
 * in-place list.
 */
#include "model/layout.h"

#include <algorithm>

#include "coding/codable.h"

namespace wendrix {

Layout Layout::initWithApps(std::string name, const std::vector<IApp>& apps) {
  Layout layout;
  layout.name = std::move(name);
  // Applications without windows are dropped and the rest keep their order; e.g. A (2 windows), B
  // (0), C (1) give [A, C].
  std::vector<IApp> kept;
  for (const IApp& app : apps) {
    if (!app.windows.empty()) kept.push_back(app);
  }
  layout.apps = std::move(kept);
  layout.alwaysCloseOtherApps = false;
  return layout;
}

coding::Value Layout::encode() const {
  coding::Dictionary d;
  coding::put(d, "name", name);
  coding::put(d, "apps", apps.items());
  coding::put(d, "alwaysCloseOtherApps", alwaysCloseOtherApps);
  return d;
}

base::Result<Layout> Layout::decode(const coding::Reader& reader) {
  coding::Fields f(reader);
  Layout layout;
  layout.name = f.required<std::string>("name");
  layout.apps = f.required<std::vector<IApp>>("apps");
  layout.alwaysCloseOtherApps = f.optional<bool>("alwaysCloseOtherApps");
  return f.finish(std::move(layout));
}

std::optional<Layout> Layout::decodeStored(const coding::PlistObject& object) {
  static constexpr std::string_view kKeys[] = {"name", "apps", "alwaysCloseOtherApps"};
  std::optional<coding::PlistObject> found[3];
  // found[i] receives the member named kKeys[i], when it is present; a false return abandons the
  // in-place read.
  if (!object.members(kKeys, found)) return std::nullopt;
  const auto& [name, apps, close] = found;
  Layout layout;
  if (!name || !name->string(layout.name)) return std::nullopt;
  if (!apps || !apps->isArray()) return std::nullopt;
  const std::size_t count = apps->size();
  std::vector<IApp> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto app = IApp::decodeStored((*apps)[i]);
    if (!app) return std::nullopt;
    list.push_back(std::move(*app));
  }
  layout.apps = std::move(list);
  if (close) {
    // A stored false is kept, because `!` on the optional tests presence, not truth. Only a member
    // that boolean() leaves empty returns nullopt here.
    layout.alwaysCloseOtherApps = close->boolean();
    if (!layout.alwaysCloseOtherApps) return std::nullopt;
  }
  return layout;
}

std::optional<std::vector<Layout>> decodeStoredLayouts(std::span<const std::uint8_t> bytes) {
  const auto view = coding::PlistView::open(bytes);
  if (!view) return std::nullopt;
  const coding::PlistObject records = view->top();
  if (!records.isArray()) return std::nullopt;
  std::vector<Layout> layouts;
  layouts.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto layout = Layout::decodeStored(records[i]);
    if (!layout) return std::nullopt;
    layouts.push_back(std::move(*layout));
  }
  return layouts;
}

bool sameNames(const std::vector<Layout>& a, const std::vector<Layout>& b) {
  // The four-iterator equal also compares lengths, so [a, b] and [a] differ; two empty lists count
  // as equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Layout& x, const Layout& y) { return x.name == y.name; });
}

bool isLayoutNameFree(const std::vector<Layout>& layouts, std::string_view name) {
  // An empty list leaves every name free.
  return std::none_of(layouts.begin(), layouts.end(),
                      [name](const Layout& layout) { return layout.name == name; });
}

}  // namespace wendrix
