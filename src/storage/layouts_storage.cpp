#include "storage/layouts_storage.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "analytics/track.h"
#include "coding/plist.h"
#include "coding/plist_array_edit.h"

namespace wendrix {

// The layouts' setting: what it encodes, checks and writes goes through the
// layouts' storage, which owns it and outlives it.
class LayoutsStorage::Setting final : public EncoderValueStorage<std::vector<Layout>> {
 public:
  Setting(LayoutsStorage& layouts, std::shared_ptr<platform::UserDefaults> defaults,
          std::string key)
      : EncoderValueStorage(
            std::move(defaults), std::move(key),
            [&layouts](std::string_view, const platform::UserDefaults&) { return layouts.load(); }),
        layouts_(layouts) {}

  base::Result<std::optional<coding::Value>> encode(
      const std::vector<Layout>& value) const override {
    if (std::optional<base::Bytes> edited = layouts_.editedLayouts(value))
      return std::optional<coding::Value>(coding::Value(std::move(*edited)));
    auto encoded = EncoderValueStorage::encode(value);
    if (encoded && *encoded) {
      if (const base::Bytes* bytes = (*encoded)->getIf<base::Bytes>())
        layouts_.encodedLayouts(value, *bytes);
    }
    return encoded;
  }

 protected:
  bool prepareOverwrite(platform::UserDefaults& defaults) override {
    const bool ready = layouts_.keepUndecodableLayouts(defaults);
    if (!ready) layouts_.refused_ = true;
    return ready;
  }
  base::Status write(platform::UserDefaults& defaults, coding::Value value) override {
    base::Status written = layouts_.writeLayouts(defaults, std::move(value));
    // A whole list reached the disk: it holds the changes kept so far.
    if (written) {
      layouts_.kept_.clear();
    } else {
      layouts_.refused_ = true;
    }
    return written;
  }

 private:
  LayoutsStorage& layouts_;
};

LayoutsStorage::LayoutsStorage(std::shared_ptr<platform::UserDefaults> defaults, std::string key,
                               std::string legacyKey,
                               std::function<void(const base::Error&)> writeFailed)
    : defaults_(std::move(defaults)),
      key_(std::move(key)),
      legacyKey_(std::move(legacyKey)),
      writeFailed_(std::move(writeFailed)),
      setting_(std::make_unique<Setting>(*this, defaults_, key_)) {
  setting_->setWriteFailureHandler(writeFailed_);
}

LayoutsStorage::~LayoutsStorage() = default;

EncoderValueStorage<std::vector<Layout>>& LayoutsStorage::setting() {
  return *setting_;
}

void LayoutsStorage::decodeLayouts(std::span<const std::uint8_t> bytes,
                                   platform::UserDefaults::Revision revision) {
  std::vector<Layout> layouts;
  std::size_t undecodable = 0;
  bool list = true;
  // Read in place when every record reads; the tree otherwise, which tells
  // the records that cannot be read from the others.
  if (auto stored = decodeStoredLayouts(bytes)) {
    layouts = std::move(*stored);
  } else {
    auto tree = coding::decodePropertyList(bytes);
    const coding::Array* records = tree ? tree->getIf<coding::Array>() : nullptr;
    list = records != nullptr;
    if (!records) {
      undecodable = 1;
    } else {
      for (const coding::Value& record : *records) {
        auto layout = coding::decode<Layout>(record, coding::Format::propertyList);
        if (layout) {
          layouts.push_back(std::move(layout).value());
        } else {
          ++undecodable;
        }
      }
    }
  }
  if (undecodable > 0 && !undecodableReported_) {
    undecodableReported_ = true;
    if (list) {
      std::fprintf(stderr,
                   "wendrix: %zu saved layout(s) under \"%s\" cannot be read; the other %zu "
                   "are kept, and the stored bytes go to \"%s.undecodable-backup\" before the "
                   "next change\n",
                   undecodable, key_.c_str(), layouts.size(), key_.c_str());
    } else {
      std::fprintf(stderr,
                   "wendrix: the saved layouts under \"%s\" cannot be read; the stored bytes go "
                   "to \"%s.undecodable-backup\" before the next change\n",
                   key_.c_str(), key_.c_str());
    }
  }
  decoded_ = DecodedLayouts{std::move(layouts), undecodable, bytes.size(), revision, {}};
  compactSize_ = bytes.size();
  staleElements_ = 0;
}

void LayoutsStorage::encodedLayouts(const std::vector<Layout>& list, const base::Bytes& bytes) {
  if (writing_ && &writing_->layouts == &list) {
    // Kept to know them when read back: a value set whole comes back with
    // no revision known beforehand.
    writing_->wholeBytes = bytes;
    writing_->size = bytes.size();
  }
  compactSize_ = bytes.size();
  staleElements_ = 0;
}

std::optional<base::Bytes> LayoutsStorage::editedLayouts(const std::vector<Layout>& list) {
  if (!writing_ || &writing_->layouts != &list || !editing_ || !decoded_ ||
      decoded_->revision == 0) {
    return std::nullopt;
  }
  Edit& edit = *editing_;
  const std::size_t dropped = decoded_->layouts.size() - edit.kept;
  // Written whole again once what the file holds unreferenced may outweigh
  // the list.
  if (staleElements_ + dropped > list.size() ||
      decoded_->size > 2 * compactSize_ + kEditSlackBytes) {
    return std::nullopt;
  }
  std::vector<coding::PlistArrayElement> elements;
  elements.reserve(edit.sources.size());
  std::size_t next = 0;
  for (const auto& source : edit.sources) {
    if (source) {
      elements.push_back({source, nullptr});
    } else {
      elements.push_back({std::nullopt, &edit.added[next++]});
    }
  }
  // The stored bytes are edited where the store keeps them, while they are
  // still the ones decoded.
  std::optional<coding::EditedPlist> edited;
  defaults_->readWithRevision(
      key_, [&](const coding::Value& stored, platform::UserDefaults::Revision revision) {
        const base::Bytes* bytes = stored.getIf<base::Bytes>();
        if (!bytes || revision != decoded_->revision) return;
        if (auto made = coding::editBinaryPlistArray(*bytes, elements))
          edited = std::move(made).value();
      });
  if (!edited) return std::nullopt;
  staleElements_ += dropped;
  writing_->sharedPrefix = edited->unchangedPrefix;
  return std::move(edited->tail);
}

base::Status LayoutsStorage::writeLayouts(platform::UserDefaults& defaults, coding::Value value) {
  base::Bytes* tail = value.getIf<base::Bytes>();
  if (!writing_ || writing_->sharedPrefix == 0 || !tail)
    return defaults.set(key_, std::move(value));
  // The stored bytes keep their beginning, in place; only the tail is new.
  auto revision = defaults.replaceDataTail(key_, decoded_->revision, writing_->sharedPrefix, *tail);
  if (revision) {
    writing_->size = writing_->sharedPrefix + tail->size();
    writing_->revision = *revision;
    return {};
  }
  // Another process changed the stored bytes since they were read, or the
  // write failed: the whole list is written, over bytes that decode.
  writing_->sharedPrefix = 0;
  auto whole = coding::toPropertyList(writing_->layouts, coding::PlistFormat::binary);
  if (!whole) return whole.error();
  encodedLayouts(writing_->layouts, *whole);
  if (!keepUndecodableLayouts(defaults)) {
    return base::Error("Wendrix.SettingStorage", 3,
                       "the layouts stored meanwhile could not be kept; the save is not written");
  }
  return defaults.set(key_, coding::Value(std::move(whole).value()));
}

bool LayoutsStorage::isDecoded(platform::UserDefaults::Revision revision) const {
  return decoded_ && revision != 0 && revision == decoded_->revision;
}

bool LayoutsStorage::isBeingWritten(const base::Bytes& stored,
                                    platform::UserDefaults::Revision revision) const {
  if (!writing_) return false;
  if (revision != 0 && revision == writing_->revision) return true;
  return !writing_->wholeBytes.empty() && writing_->wholeBytes == stored;
}

bool LayoutsStorage::keepUndecodableLayouts(platform::UserDefaults& defaults) {
  bool known = false;
  defaults.readWithRevision(
      key_, [&](const coding::Value& stored, platform::UserDefaults::Revision revision) {
        const base::Bytes* bytes = stored.getIf<base::Bytes>();
        known = bytes && decoded_ && decoded_->undecodable == 0 && isDecoded(revision);
      });
  if (known) return true;
  return keepUndecodableBeforeWrite<std::vector<Layout>>(defaults, key_);
}

base::Status LayoutsStorage::storeReadBackList(std::vector<Layout> list, std::optional<Edit> edit) {
  // The list is written from where it is kept: the read back after the
  // write moves it on, once its bytes are found in the store (the write
  // does not look at it after that).
  writing_ = DecodedLayouts{std::move(list), 0, 0, 0, {}};
  editing_ = std::move(edit);
  base::Status status = setting_->store(writing_->layouts);
  writing_.reset();
  editing_.reset();
  return status;
}

namespace {

// `layout` as the store reads it back; none when it does not come back.
std::optional<Layout> readBackForm(const Layout& layout) {
  auto bytes = coding::toPropertyList(layout, coding::PlistFormat::binary);
  if (!bytes) return std::nullopt;
  auto decoded = coding::fromPropertyList<Layout>(*bytes);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

}  // namespace

std::vector<Layout> LayoutsStorage::load() {
  std::vector<Layout> list = loadStored();
  for (const Change& change : kept_)
    (void)change(list);
  return list;
}

std::vector<std::string> LayoutsStorage::keptLayoutNames() {
  if (kept_.empty()) return {};
  std::vector<Layout> list = loadStored();
  std::vector<std::string> changed;
  for (const Change& change : kept_) {
    if (auto name = change(list)) changed.push_back(std::move(*name));
  }
  std::vector<std::string> names;
  for (const Layout& layout : list) {
    if (std::find(changed.begin(), changed.end(), layout.name) != changed.end() &&
        std::find(names.begin(), names.end(), layout.name) == names.end()) {
      names.push_back(layout.name);
    }
  }
  return names;
}

std::vector<Layout> LayoutsStorage::loadStored() {
  // Bytes already decoded, or just written, are not decoded again; others
  // are decoded where the store keeps them.
  enum class Stored { none, decoded, written, fresh } stored = Stored::none;
  platform::UserDefaults::Revision revision = 0;
  const auto look = [&](const coding::Value& value, platform::UserDefaults::Revision at) {
    const base::Bytes* bytes = value.getIf<base::Bytes>();
    if (!bytes) return;
    revision = at;
    if (isDecoded(at)) {
      stored = Stored::decoded;
    } else if (isBeingWritten(*bytes, at)) {
      stored = Stored::written;
    } else {
      // Undecodable bytes stay where they are; no migration over them.
      stored = Stored::fresh;
      decodeLayouts(*bytes, at);
    }
  };
  defaults_->readWithRevision(key_, look);
  if (stored == Stored::written) {
    decoded_ = std::move(writing_);
    decoded_->wholeBytes = {};
    writing_.reset();
  }
  if (stored != Stored::none) decoded_->revision = revision;
  decodedIsStored_ = stored != Stored::none && decoded_->undecodable == 0;
  if (stored != Stored::none) return decoded_->layouts;
  return migrateLegacy();
}

std::vector<Layout> LayoutsStorage::migrateLegacy() {
  const std::optional<coding::Value> legacy = defaults_->get(legacyKey_);
  const base::Bytes* legacyBytes = legacy ? legacy->getIf<base::Bytes>() : nullptr;
  if (!legacyBytes) return {};

  auto decoded = coding::fromPropertyList<std::vector<Layout>>(*legacyBytes);
  if (!decoded) {
    (void)defaults_->remove(legacyKey_);
    return {};
  }
  // The legacy key goes only once the layouts are safely under the new key.
  auto encoded = coding::toPropertyList(*decoded, coding::PlistFormat::binary);
  if (!encoded) {
    detail::reportEncodeFailure(encoded.error(), *decoded);
  } else if (keepUndecodableBeforeWrite<std::vector<Layout>>(*defaults_, key_) &&
             detail::writeOrReport(*defaults_, key_, coding::Value(std::move(encoded).value()),
                                   writeFailed_)) {
    const base::Status removed = defaults_->remove(legacyKey_);
    if (!removed) Track::error(removed.error());
  }
  return std::move(decoded).value();
}

namespace {

base::Error keptError(const base::Error& error) {
  return base::Error(error.domain, error.code,
                     error.description + "; " + std::string(kKeptForTheRun));
}

}  // namespace

base::Status LayoutsStorage::storeChange(Change change,
                                         const std::function<base::Status()>& write) {
  const bool first = kept_.empty();
  // Kept from here on: the list read back after a failed write holds it,
  // and a write that succeeds drops it with the others.
  kept_.push_back(std::move(change));
  refused_ = false;
  base::Status written = first ? write() : writeWithKeptChanges();
  if (written) return written;
  // Only what the store refused is kept: a layout that cannot be encoded
  // never will be.
  if (!refused_) {
    kept_.pop_back();
    return written;
  }
  return keptError(written.error());
}

base::Status LayoutsStorage::writeWithKeptChanges(bool emitRefused) {
  std::vector<Layout> list = loadStored();
  for (const Change& change : kept_)
    (void)change(list);
  return setting_->store(list, emitRefused);
}

base::Status LayoutsStorage::storeKeptChanges() {
  if (kept_.empty()) return {};
  const auto held = defaults_->lockForUpdate();
  // Refused again, the list and what is kept stay as they were: the
  // stream is not told.
  base::Status written = writeWithKeptChanges(false);
  if (!written) return keptError(written.error());
  return written;
}

// The list operations below change one layout of the list read back from
// the store. The others are as the store reads them back already (a layout
// read back reads back as itself), so only the changed one is decoded again,
// alone, and the list read back after the write is known without decoding
// it. A layout that does not come back so goes the general way: the whole
// list is read back.

// Each also says how the new list is made of the stored one, so that the
// stored bytes are edited rather than written whole (see editedLayouts), and
// holds the store's update lock from its read to its write: the agent of
// another display, sharing the store, changes the list before or after.

base::Status LayoutsStorage::storeLayout(const Layout& layout) {
  const auto held = defaults_->lockForUpdate();
  Change change = [layout](std::vector<Layout>& list) -> std::optional<std::string> {
    std::erase_if(list, [&](const Layout& l) { return l.name == layout.name; });
    list.push_back(layout);
    return layout.name;
  };
  return storeChange(std::move(change), [&] { return writeStoredLayout(layout); });
}

base::Status LayoutsStorage::writeStoredLayout(const Layout& layout) {
  std::vector<Layout> list = loadStored();
  const bool editable = decodedIsStored_;
  std::optional<Layout> readBack = readBackForm(layout);
  if (!readBack) {
    std::erase_if(list, [&](const Layout& l) { return l.name == layout.name; });
    list.push_back(layout);
    return setting_->store(list);
  }
  Edit edit;
  std::vector<Layout> next;
  next.reserve(list.size() + 1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == layout.name) continue;
    edit.sources.emplace_back(i);
    next.push_back(std::move(list[i]));
  }
  edit.kept = next.size();
  edit.sources.emplace_back(std::nullopt);
  edit.added.push_back(coding::encode(*readBack));
  next.push_back(std::move(*readBack));
  return storeReadBackList(std::move(next),
                           editable ? std::optional(std::move(edit)) : std::nullopt);
}

base::Status LayoutsStorage::replaceLayout(std::string_view name, const Layout& layout) {
  const auto held = defaults_->lockForUpdate();
  Change change = [name = std::string(name),
                   layout](std::vector<Layout>& list) -> std::optional<std::string> {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const Layout& l) { return l.name == name; });
    if (it == list.end()) return std::nullopt;
    *it = layout;
    return layout.name;
  };
  return storeChange(std::move(change), [&] { return writeReplacedLayout(name, layout); });
}

base::Status LayoutsStorage::writeReplacedLayout(std::string_view name, const Layout& layout) {
  std::vector<Layout> list = loadStored();
  const bool editable = decodedIsStored_;
  auto it = std::find_if(list.begin(), list.end(), [&](const Layout& l) { return l.name == name; });
  Edit edit;
  for (std::size_t i = 0; i < list.size(); ++i)
    edit.sources.emplace_back(i);
  edit.kept = list.size();
  if (it == list.end()) {
    return storeReadBackList(std::move(list),
                             editable ? std::optional(std::move(edit)) : std::nullopt);
  }
  std::optional<Layout> readBack = readBackForm(layout);
  if (!readBack) {
    *it = layout;
    return setting_->store(list);
  }
  const auto at = static_cast<std::size_t>(it - list.begin());
  edit.sources[at] = std::nullopt;
  edit.kept = list.size() - 1;
  edit.added.push_back(coding::encode(*readBack));
  *it = std::move(*readBack);
  return storeReadBackList(std::move(list),
                           editable ? std::optional(std::move(edit)) : std::nullopt);
}

base::Status LayoutsStorage::deleteLayout(std::string_view name) {
  const auto held = defaults_->lockForUpdate();
  Change change = [name = std::string(name)](std::vector<Layout>& list) {
    std::erase_if(list, [&](const Layout& l) { return l.name == name; });
    return std::optional<std::string>();
  };
  return storeChange(std::move(change), [&] { return writeDeletedLayout(name); });
}

base::Status LayoutsStorage::writeDeletedLayout(std::string_view name) {
  std::vector<Layout> list = loadStored();
  const bool editable = decodedIsStored_;
  Edit edit;
  std::vector<Layout> next;
  next.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) continue;
    edit.sources.emplace_back(i);
    next.push_back(std::move(list[i]));
  }
  edit.kept = next.size();
  return storeReadBackList(std::move(next),
                           editable ? std::optional(std::move(edit)) : std::nullopt);
}

}  // namespace wendrix
