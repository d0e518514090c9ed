/*
 * Holds a bounded list of items with the newest at the front. record() prepares the entry, then
 * inserts and trims it under the mutex that entries() and clear() also take. Whether the history
 * is on is a separate atomic, read without that mutex.
 */
#include "clipboard/clipboard_history.hpp"

namespace vhb::clipboard {

std::uint64_t clipboard_history_entry_bytes(const ClipboardHistoryEntry& entry) {
  const std::uint64_t thumbnail = entry.thumbnail ? entry.thumbnail->png.size() : 0;
  return thumbnail + std::visit(
                         [](const auto& content) -> std::uint64_t {
                           using V = std::decay_t<decltype(content)>;
                           if constexpr (std::is_same_v<V, ClipboardContent::Text>) return content.text.size();
                           if constexpr (std::is_same_v<V, ClipboardContent::Url>) return content.url.size();
                           if constexpr (std::is_same_v<V, ClipboardContent::ImagePng>) return content.png.size();
                           if constexpr (std::is_same_v<V, ClipboardContent::Html>) {
                             return content.html.size() + content.text.size();
                           }
                         },
                         entry.item.content.value);
}

void ClipboardHistory::record(const identity::DeviceId& from, const ClipboardItem& item) {
  if (!enabled() || item.sensitive) return;
  ClipboardHistoryEntry entry{from, item, std::nullopt};
  if (const auto* image = std::get_if<ClipboardContent::ImagePng>(&item.content.value)) {
    // An image that yields no thumbnail is still recorded, just without one.
    auto thumbnail = make_png_thumbnail(image->png, kClipboardThumbnailSide);
    if (thumbnail) entry.thumbnail = std::move(*thumbnail);
  }
  const std::lock_guard lock(mutex_);
  entries_.push_front(std::move(entry));
  while (entries_.size() > max_entries_) entries_.pop_back();
  std::uint64_t total = 0;
  for (const auto& e : entries_) total += clipboard_history_entry_bytes(e);
  // Drops the oldest entries first but keeps the newest even if it alone exceeds the limit. With a
  // limit of 100 and sizes 90, 30 and 20 from the front, the total goes 140, 120, 90 and one entry
  // remains.
  while (total > max_bytes_ && entries_.size() > 1) {
    total -= clipboard_history_entry_bytes(entries_.back());
    entries_.pop_back();
  }
}

std::vector<ClipboardHistoryEntry> ClipboardHistory::entries() const {
  const std::lock_guard lock(mutex_);
  // Returns copies, so the caller can go through them without holding the lock.
  return {entries_.begin(), entries_.end()};
}

void ClipboardHistory::clear() {
  const std::lock_guard lock(mutex_);
  entries_.clear();
}

void ClipboardHistory::set_enabled(bool on) {
  enabled_.store(on, std::memory_order_relaxed);
  if (!on) clear();
}

}  // namespace vhb::clipboard
