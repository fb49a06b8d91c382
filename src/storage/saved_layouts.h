#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "model/layout.h"

namespace wendrix {

// What happens to a change of the saved layouts that the store refused.
inline constexpr std::string_view kKeptForTheRun =
    "it is kept until Wendrix quits, and stored as soon as the file can be written";

// What the user is told of a change of the saved layouts that failed.
inline std::string notStoredExplanation(const base::Error& error) {
  return "The layouts file cannot be written: " + error.description + ".";
}

// One emission of the saved layouts, shared by every subscriber: the list in
// stored order, an index of the first layout of each name, and which of them
// are kept for the run only. Immutable, and neither copied nor moved, so the
// index's keys stay valid.
class SavedLayouts {
 public:
  // `kept`: the names of the layouts kept for the run only (not on disk).
  explicit SavedLayouts(std::vector<Layout> layouts, std::vector<std::string> kept = {});
  SavedLayouts(const SavedLayouts&) = delete;
  SavedLayouts& operator=(const SavedLayouts&) = delete;

  const std::vector<Layout>& layouts() const { return layouts_; }
  // The first layout named exactly `name`; nullptr when none is.
  const Layout* find(std::string_view name) const;
  // Whether the layout named `name` is kept for the run only.
  bool isKeptForRunOnly(std::string_view name) const;

 private:
  std::vector<Layout> layouts_;
  std::vector<std::string> kept_;
  std::unordered_map<std::string_view, std::size_t> firstByName_;
};

}  // namespace wendrix
