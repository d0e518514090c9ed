/*
 * Keeps a capped list of expiring items in memory and mirrors it whole to one index file.
 * open_drop_store loads that file and purges it; the add functions check their input and then go
 * through add_drop_item, which drops expired items, tests the cap, puts the new item in front and
 * saves. Adding, listing, deleting and purging lock mutex_ themselves, and it is not recursive, so
 * code that already holds it may call the private helpers but not these. A file item's stored file
 * is deleted along with the item.
 */
#include "drop/drop_store.hpp"

#include <algorithm>

#include "codec/text.hpp"
#include "crypto/random.hpp"
#include "log/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/private_dir.hpp"
#include "platform/file_contents.hpp"
#include "rt/clock.hpp"
#include "url/link_check.hpp"

namespace vhb::drop {

namespace {

constexpr std::string_view kLogTarget = "vhb_drop";
constexpr std::size_t kIdBytes = 8;

std::string new_item_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<std::uint8_t, kIdBytes> bytes;
  crypto::random_bytes(bytes);
  std::string id;
  // High half first, two digits for each byte: 0x0A gives "0a", so 8 bytes make an id of 16
  // characters.
  for (auto b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

}  // namespace

// Both bounds are inclusive: 0 becomes 60 and 61 stays 61. The upper bound also keeps now + ttl
// from wrapping when a device sends UINT64_MAX.
std::uint64_t clamp_drop_ttl(std::uint64_t ttl_secs) { return std::clamp(ttl_secs, kMinTtlSecs, kMaxTtlSecs); }

std::string drop_text_name(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // The sizes differ only if a line feed was found, so a text that merely ends in a carriage
  // return keeps it. One is dropped at most: "first\r\r\nsecond" gives "first\r".
  if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(codec::utf8_first_chars(line, kTextNameChars));
}

DropStore::DropStore(std::filesystem::path root) : root_(std::move(root)) {}

DropResult<std::shared_ptr<DropStore>> open_drop_store(std::filesystem::path root) {
  auto store = std::make_shared<DropStore>(std::move(root));
  if (auto ec = platform::create_private_directories(store->drop_files_dir())) return DropError::io(ec);
  auto text = platform::read_file_contents(store->root_ / kIndexFileName);
  if (text) {
    auto items = read_drop_index(*text);
    // A damaged index stops the open. Starting empty instead would let the next save overwrite it.
    if (!items) return DropError::invalid(items.error().display());
    store->items_ = std::move(*items);
  } else if (!platform::is_not_found(text.error())) {
    return DropError::io(text.error());
  }
  if (auto purged = store->purge_expired_drop_items(); !purged) return purged.error();
  return store;
}

void DropStore::remove_stored_file(const std::filesystem::path& path) const {
  std::error_code ec;
  // canonical fails if the folder does not exist, and then nothing is deleted.
  const auto files = std::filesystem::canonical(drop_files_dir(), ec);
  if (ec) return;
  // The last component is kept apart and not resolved: if it is a link, remove deletes the link
  // and not its target.
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return;
  // The folder the file sits in, with links resolved: a link on the way cannot lead out.
  const auto folder = std::filesystem::weakly_canonical(path.parent_path(), ec);
  if (ec || !path_is_within(folder, files)) {
    VHB_LOG_WARN(kLogTarget, "Ra Ruda item file outside the files folder left alone",
                 log::field("path", path.string()));
    return;
  }
  std::filesystem::remove(folder / name, ec);  // missing or undeletable: ignored
}

std::size_t DropStore::drop_retain_unexpired(std::uint64_t now) {
  std::size_t removed = 0;
  std::vector<DropItem> kept;
  kept.reserve(items_.size());
  for (auto& item : items_) {
    // An item whose expires_at equals now has expired. Kept items stay in their order, so the list
    // remains newest first.
    if (item.expires_at > now) {
      kept.push_back(std::move(item));
      continue;
    }
    ++removed;
    if (const auto* file = std::get_if<DropContent::File>(&item.content.value)) remove_stored_file(file->path);
  }
  items_ = std::move(kept);
  return removed;
}

DropResult<void> DropStore::save_drop_index() {
  const std::string text = write_drop_index(items_);
  // Replaced whole: a reader or a crash sees the old index or the new one.
  auto written = platform::atomic_write(root_ / kIndexFileName, codec::as_bytes(text));
  if (!written) return DropError::io(written.error());
  return {};
}

DropResult<std::size_t> DropStore::purge_expired_drop_items() {
  std::lock_guard lock(mutex_);
  const std::size_t removed = drop_retain_unexpired(rt::unix_time_s());
  // The index is rewritten only if the list changed.
  if (removed > 0) {
    if (auto saved = save_drop_index(); !saved) return saved.error();
  }
  return removed;
}

DropResult<DropItem> DropStore::add_drop_item(std::string name, DropContent content,
                                              std::optional<identity::DeviceId> from_device, std::uint64_t ttl_secs) {
  const std::uint64_t now = rt::unix_time_s();
  DropItem item;
  item.id = new_item_id();
  item.name = std::move(name);
  item.content = std::move(content);
  item.from_device = from_device;
  item.created_at = now;
  item.expires_at = now + clamp_drop_ttl(ttl_secs);
  std::lock_guard lock(mutex_);
  // Purging comes before the cap is tested, so expired items make room: 500 with one expired
  // leaves 499, and the new item fits.
  const std::size_t removed = drop_retain_unexpired(now);
  if (items_.size() < kDropItemLimit) {
    items_.insert(items_.begin(), item);
    // On failure the item stays in memory and reaches the file with the next write.
    if (auto saved = save_drop_index(); !saved) return saved.error();
    return item;
  }
  // Items can have gone here only if the list stood above the cap, such as 502 with one expired.
  // The index must then be saved, as it still lists items whose files are deleted.
  if (removed > 0) {
    if (auto saved = save_drop_index(); !saved) return saved.error();
  }
  return DropError::full();
}

DropResult<DropItem> DropStore::add_drop_text(std::string_view text, std::optional<identity::DeviceId> from_device,
                                              std::uint64_t ttl_secs) {
  if (text.empty() || text.size() > kMaxTextBytes) return DropError::invalid("text length out of range");
  return add_drop_item(drop_text_name(text), DropContent{DropContent::Text{std::string(text)}}, from_device, ttl_secs);
}

DropResult<DropItem> DropStore::add_drop_url(std::string_view link, std::optional<identity::DeviceId> from_device,
                                             std::uint64_t ttl_secs) {
  auto checked = url::check_link_url(link);
  if (!checked) return DropError::invalid(checked.error().display());
  // The name is copied before the next line moves the checked link into the content.
  std::string name = *checked;
  return add_drop_item(std::move(name), DropContent{DropContent::Url{std::move(*checked)}}, from_device, ttl_secs);
}

DropResult<DropItem> DropStore::add_drop_file(const std::filesystem::path& path,
                                              std::optional<identity::DeviceId> from_device, std::uint64_t ttl_secs) {
  std::error_code ec;
  // Both paths are resolved before they are compared, so links and ".." count by where they lead.
  // A missing file fails here as an io error.
  const auto file = std::filesystem::canonical(path, ec);
  if (ec) return DropError::io(ec);
  const auto files = std::filesystem::canonical(drop_files_dir(), ec);
  if (ec) return DropError::io(ec);
  // path_is_within counts the folder as inside itself, hence the separate test for equality.
  if (file == files || !path_is_within(file, files)) return DropError::invalid("file is outside the drop folder");
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return DropError::io(ec);
  const std::string last = file.filename().string();
  std::string name = codec::is_valid_utf8(last) ? last : std::string("file");
  auto added = add_drop_item(std::move(name), DropContent{DropContent::File{file, size}}, from_device, ttl_secs);
  // Only a full store gives the file up. After a failed save the item is still in the list and
  // refers to it.
  if (!added && added.error().kind() == DropError::Kind::full) remove_stored_file(file);
  return added;
}

std::vector<DropItem> DropStore::list_drop_items() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so callers can go through it while the store changes.
  return items_;
}

DropResult<DropItem> DropStore::delete_drop_item(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(items_.begin(), items_.end(), [&](const DropItem& i) { return i.id == id; });
  if (it == items_.end()) return DropError::not_found();
  // Moved out before the erase, since its path is needed below and the caller gets the item back.
  DropItem removed = std::move(*it);
  items_.erase(it);
  if (const auto* file = std::get_if<DropContent::File>(&removed.content.value)) remove_stored_file(file->path);
  if (auto saved = save_drop_index(); !saved) return saved.error();
  return removed;
}

}  // namespace vhb::drop
