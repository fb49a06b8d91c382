/*
 * Adds or removes the new-feature prefix on a menu item's title according to whether the feature
 * was used, and binds that to a flag stream. Because the binding drops repeated values, the
 * tracking event is sent only when an unused state meets a title without the prefix.
 */
#include "app/menus/new_feature_highlight.h"

#include <string>

#include "analytics/track.h"
#include "analytics/vocabulary.h"

namespace wendrix {

namespace {

// Copies the text that lies between occurrences of the prefix, so every occurrence is dropped and
// not only the leading one. For example, prefix + "A" + prefix + "B" gives "AB".
std::string withoutPrefix(std::string_view title) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = title.find(kNewFeaturePrefix, at);
    if (found == std::string_view::npos) {
      out += title.substr(at);
      return out;
    }
    out += title.substr(at, found - at);
    at = found + kNewFeaturePrefix.size();
  }
}

}  // namespace

void showNewFeatureHighlight(toolkit::MenuItem& item, bool used) {
  const std::string& title = item.title();
  const bool prefixed = title.starts_with(kNewFeaturePrefix);
  if (used) {
    if (prefixed) item.setTitle(withoutPrefix(title));
  } else if (!prefixed) {
    Track::newFeatureHighlight();
    item.setTitle(std::string(kNewFeaturePrefix) + title);
  }
}

rx::Observable<rx::Unit> bindNewFeatureHighlight(const rx::Observable<bool>& flag,
                                                 std::shared_ptr<toolkit::MenuItem> item) {
  // The lambda owns the shared item, which keeps it alive for as long as the mapped observable is
  // held.
  return flag.distinctUntilChanged().map([item = std::move(item)](const bool& used) {
    showNewFeatureHighlight(*item, used);
    return rx::Unit{};
  });
}

}  // namespace wendrix
