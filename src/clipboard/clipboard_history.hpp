#pragma once
// The clipboard items other devices pushed here, newest first, in memory
// only: bounded by entries and by bytes held, images with a small thumbnail,
// private items never kept, and a switch that empties it when turned off.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "clipboard/clipboard_item.hpp"
#include "clipboard/png_image.hpp"
#include "identity/device_id.hpp"

namespace vhb::clipboard {

inline constexpr std::uint64_t kClipboardHistoryEntries = 50;
inline constexpr std::uint64_t kClipboardHistoryBytes = 67'108'864;
inline constexpr std::uint32_t kClipboardThumbnailSide = 256;

struct ClipboardHistoryEntry {
  identity::DeviceId from{};
  ClipboardItem item;
  std::optional<PngThumbnail> thumbnail;
};

// What an entry counts against the byte bound: its content and its thumbnail.
std::uint64_t clipboard_history_entry_bytes(const ClipboardHistoryEntry& entry);

class ClipboardHistory {
 public:
  ClipboardHistory(std::uint64_t max_entries, std::uint64_t max_bytes, bool enabled)
      : max_entries_(max_entries == 0 ? 1 : max_entries), max_bytes_(max_bytes), enabled_(enabled) {}

  // Keeps the item unless the history is off or the item is private. An
  // image's thumbnail is made before the lock is taken.
  void record(const identity::DeviceId& from, const ClipboardItem& item);
  std::vector<ClipboardHistoryEntry> entries() const;
  void clear();

  bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Turning it off empties it; turning it on starts from an empty list.
  void set_enabled(bool on);

 private:
  const std::uint64_t max_entries_;
  const std::uint64_t max_bytes_;
  std::atomic<bool> enabled_;
  // record() runs in a worker-pool job (it makes the thumbnail) while the
  // local API lists and switches the history on the network thread.
  mutable std::mutex mutex_;
  std::deque<ClipboardHistoryEntry> entries_;
};

}  // namespace vhb::clipboard
