#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "coding/value.h"
#include "model/layout.h"
#include "platform/defaults/user_defaults.h"
#include "storage/saved_layouts.h"
#include "storage/setting_storage.h"

namespace wendrix {

// The saved layouts under one key of the user-defaults store, as a binary
// property list of the list. Keeps what the stored bytes decode to, known by
// the store's revision of them, so that bytes already decoded, or just
// written, are not decoded again; and writes a change of the list read from
// the store as an edit of the stored bytes' end where the store allows it.
// Used on the main thread only.
class LayoutsStorage {
 public:
  // `key`: where the layouts are stored; `legacyKey`: where an earlier
  // version kept them. `writeFailed` is called with the store's error
  // whenever it refuses to write the layouts.
  LayoutsStorage(std::shared_ptr<platform::UserDefaults> defaults, std::string key,
                 std::string legacyKey, std::function<void(const base::Error&)> writeFailed);
  ~LayoutsStorage();
  LayoutsStorage(const LayoutsStorage&) = delete;
  LayoutsStorage& operator=(const LayoutsStorage&) = delete;

  // The layouts as one setting: their value, their stream and whole writes.
  EncoderValueStorage<std::vector<Layout>>& setting();

  // The saved layouts, with the changes kept for the run made on them. When
  // the key holds no bytes, moves layouts kept under the legacy key over to
  // it. The list decodes record by record: a record that does not decode is
  // left out (said once on standard error) and its bytes are kept under the
  // backup key before the next write.
  std::vector<Layout> load();
  // Each change below fails with the reason unless the new list reached the
  // disk; the change is then kept for the run (see above).
  // Drops every layout named like `layout` and appends `layout`.
  base::Status storeLayout(const Layout& layout);
  // Replaces the first layout named `name` in place (the new one may carry
  // another name); writes the list even when none matched.
  base::Status replaceLayout(std::string_view name, const Layout& layout);
  // Drops every layout named `name`.
  base::Status deleteLayout(std::string_view name);
  // Writes the changes kept for the run; succeeds at once without any. The
  // stream is told only when they are written.
  base::Status storeKeptChanges();
  // Whether changes are kept for the run only.
  bool hasKeptChanges() const { return !kept_.empty(); }
  // The names, in list order, of the layouts of `load` that changes kept
  // for the run made or changed.
  std::vector<std::string> keptLayoutNames();

 private:
  class Setting;
  // What the stored bytes of the layouts read as.
  struct DecodedLayouts {
    std::vector<Layout> layouts;
    // Records left out because they do not decode (1 for bytes that are no
    // list at all).
    std::size_t undecodable = 0;
    // The bytes' size, and the store's revision of them (0: unknown).
    std::size_t size = 0;
    platform::UserDefaults::Revision revision = 0;
    // For a list being written whole: its bytes, until they are read back.
    base::Bytes wholeBytes;
    // For a list being written by an edit: how many bytes of the stored
    // ones it keeps.
    std::size_t sharedPrefix = 0;
  };

  // How a list being written is made of the stored one, whose records are
  // the stored bytes' elements one for one.
  struct Edit {
    // Per layout of the new list: its index in the stored list, or none for
    // the next of `added`.
    std::vector<std::optional<std::size_t>> sources;
    // The new layouts' coded forms.
    std::vector<coding::Value> added;
    // How many stored layouts the new list keeps.
    std::size_t kept = 0;
  };
  // Stored bytes may grow by this much, plus their size when written whole,
  // before the list is written whole again.
  static constexpr std::size_t kEditSlackBytes = 64 * 1024;

  // Writes `list`, whose layouts all are as the store reads them back, so
  // that the list read back after the write needs no decoding; by editing
  // the stored bytes when `edit` says how.
  base::Status storeReadBackList(std::vector<Layout> list, std::optional<Edit> edit = std::nullopt);
  // Called with every list the setting encoded and its bytes.
  void encodedLayouts(const std::vector<Layout>& list, const base::Bytes& bytes);
  // What follows the stored bytes' unchanged beginning in the bytes of
  // `list`, being written, made by editing the stored bytes; none when it is
  // to be encoded whole: no edit is known, the store keeps no revisions, or
  // what the stored bytes hold unreferenced after edits may outweigh the
  // list.
  std::optional<base::Bytes> editedLayouts(const std::vector<Layout>& list);
  // Writes what the setting encoded: an edit's tail in place of the stored
  // bytes' end, or else the whole list.
  base::Status writeLayouts(platform::UserDefaults& defaults, coding::Value value);
  // Whether `stored`, at `revision`, are the bytes of the list being
  // written.
  bool isBeingWritten(const base::Bytes& stored, platform::UserDefaults::Revision revision) const;
  // The overwrite check: stored bytes known to decode need none.
  bool keepUndecodableLayouts(platform::UserDefaults& defaults);
  // Decodes the stored `bytes` into `decoded_`: the layouts that decode;
  // says once on standard error that others did not.
  void decodeLayouts(std::span<const std::uint8_t> bytes,
                     platform::UserDefaults::Revision revision);
  // Whether the stored value at `revision` is the one decoded.
  bool isDecoded(platform::UserDefaults::Revision revision) const;
  // Moves layouts kept under the legacy key over to the key; what they are.
  std::vector<Layout> migrateLegacy();
  // The saved layouts as stored (`load` without the kept changes).
  std::vector<Layout> loadStored();

  // A change of the list; gives the name of the layout it made or changed,
  // if any.
  using Change = std::function<std::optional<std::string>(std::vector<Layout>&)>;
  // Runs `write`, which stores `change` made on the stored list, unless
  // changes are kept already: then they and `change` are made on the stored
  // list and written whole. `change` is kept when the write fails.
  base::Status storeChange(Change change, const std::function<base::Status()>& write);
  // The stored list with the kept changes made on it, written whole; the
  // stream is told of a refused write unless `emitRefused` is false.
  base::Status writeWithKeptChanges(bool emitRefused = true);
  // Each change made on the stored list alone, and written.
  base::Status writeStoredLayout(const Layout& layout);
  base::Status writeReplacedLayout(std::string_view name, const Layout& layout);
  base::Status writeDeletedLayout(std::string_view name);

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::string key_;
  std::string legacyKey_;
  std::function<void(const base::Error&)> writeFailed_;
  std::unique_ptr<Setting> setting_;
  // Changes the store refused, oldest first; dropped once a whole list
  // reaches the disk (every write after them holds them).
  std::vector<Change> kept_;
  // Whether the store refused the last write (or what it holds could not
  // be kept before it).
  bool refused_ = false;

  bool undecodableReported_ = false;
  // The stored bytes last decoded, and the list being written when its
  // read-back form is known: the same bytes read back the same.
  std::optional<DecodedLayouts> decoded_;
  std::optional<DecodedLayouts> writing_;
  std::optional<Edit> editing_;
  // Whether the last load gave the stored bytes' records one for one.
  bool decodedIsStored_ = false;
  // The stored bytes' size when last written or read whole, and how many
  // layouts edits have dropped from them since.
  std::size_t compactSize_ = 0;
  std::size_t staleElements_ = 0;
};

}  // namespace wendrix
