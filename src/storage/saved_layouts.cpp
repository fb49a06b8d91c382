/*
 * Holds one snapshot of the saved layouts, indexing each name once at construction so a lookup by
 * name is a hash probe.
 */
#include "storage/saved_layouts.h"

#include <algorithm>
#include <utility>

namespace wendrix {

SavedLayouts::SavedLayouts(std::vector<Layout> layouts, std::vector<std::string> kept)
    : layouts_(std::move(layouts)), kept_(std::move(kept)) {
  firstByName_.reserve(layouts_.size());
  for (std::size_t i = 0; i < layouts_.size(); ++i)
    firstByName_.try_emplace(layouts_[i].name, i);
}

const Layout* SavedLayouts::find(std::string_view name) const {
  const auto it = firstByName_.find(name);
  return it == firstByName_.end() ? nullptr : &layouts_[it->second];
}

bool SavedLayouts::isKeptForRunOnly(std::string_view name) const {
  return std::find(kept_.begin(), kept_.end(), name) != kept_.end();
}

}  // namespace wendrix
