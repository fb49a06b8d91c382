/*
 * Supplies the pieces for pairing live windows with saved ones: a frame distance with greedy
 * nearest pairing, and document keys normalized to NFC with an order, a sort and a binary search.
 * A null window gives an absent key and an empty frame, and absent keys sort after present ones.
 */
#include "engine/display_matching.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <numeric>

#include "engine/capture.h"

namespace wendrix {

DisplayMatching::Key DisplayMatching::documentKey(const winsys::WindowPtr& window) {
  if (!window) return std::nullopt;
  return window->document();
}

Rect DisplayMatching::liveFrame(const winsys::WindowPtr& window) {
  return window ? toRecordRect(window->frame()) : Rect{};
}

double DisplayMatching::frameDistance(const Rect& a, const Rect& b) {
  // Sum of the four absolute differences: (0,0,100,100) against (10,0,100,90) gives 10+0+0+10 =
  // 20.
  return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.width - b.width) +
         std::abs(a.height - b.height);
}

std::vector<std::size_t> DisplayMatching::nearestPairs(const std::vector<Rect>& live,
                                                       const std::vector<IWindow>& saved) {
  // chosen[l] is the index of the saved record paired with live frame l.
  std::vector<std::size_t> chosen(live.size());
  std::vector<bool> livePaired(live.size(), false);
  std::vector<bool> savedTaken(saved.size(), false);
  // Each round takes the nearest pair among all still free, so a close pair is never given up for
  // an earlier live window.
  for (std::size_t round = 0; round < live.size(); ++round) {
    std::optional<std::pair<std::size_t, std::size_t>> best;
    double bestDistance = 0;
    for (std::size_t l = 0; l < live.size(); ++l) {
      if (livePaired[l]) continue;
      for (std::size_t s = 0; s < saved.size(); ++s) {
        if (savedTaken[s]) continue;
        const double distance = frameDistance(live[l], saved[s].rect);
        // Strictly nearer only: a tie keeps the pair met first, by position.
        if (!best || distance < bestDistance) {
          best = std::make_pair(l, s);
          bestDistance = distance;
        }
      }
    }
    livePaired[best->first] = true;
    savedTaken[best->second] = true;
    chosen[best->first] = best->second;
  }
  return chosen;
}

std::string DisplayMatching::normalized(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // Decoding replaces invalid UTF-8 with U+FFFD, so the result is valid.
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString composed;
  if (U_SUCCESS(status)) composed = nfc->normalize(source, status);
  // On any ICU failure the decoded text is used without normalization.
  if (U_FAILURE(status)) composed = source;
  std::string result;
  composed.toUTF8String(result);
  return result;
}

DisplayMatching::SortKey DisplayMatching::sortKey(const Key& key) {
  if (!key) return SortKey{};
  return SortKey{normalized(*key)};
}

int DisplayMatching::compare(const SortKey& a, const SortKey& b) {
  // Absent keys: two absent keys compare equal, and an absent one sorts after a present one (1 - 0
  // = 1).
  if (!a.nfc || !b.nfc) return (a.nfc ? 0 : 1) - (b.nfc ? 0 : 1);
  // std::string compares its bytes as unsigned, which for valid UTF-8 is the
  // order of the scalar values, a proper prefix first.
  const int c = a.nfc->compare(*b.nfc);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int DisplayMatching::compareKeys(const Key& a, const Key& b) {
  return compare(sortKey(a), sortKey(b));
}

std::vector<std::size_t> DisplayMatching::sortedOrder(const std::vector<SortKey>& keys) {
  // Reversed input sorted stably: ties end in reverse input order.
  std::vector<std::size_t> order(keys.size());
  // Fills order with n-1 down to 0: keys [x, y, x] start as [2,1,0] and sort to [2,0,1].
  std::iota(order.rbegin(), order.rend(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t x, std::size_t y) { return compare(keys[x], keys[y]) < 0; });
  return order;
}

std::optional<std::size_t> DisplayMatching::search(const std::vector<SortKey>& keys,
                                                   const SortKey& key) {
  // keys must already be in compare order; with several equal keys, any one of their indices may
  // be returned.
  std::size_t low = 0;
  std::size_t high = keys.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const int c = compare(key, keys[mid]);
    if (c == 0) return mid;
    if (c < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return std::nullopt;
}

}  // namespace wendrix
