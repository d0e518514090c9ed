#pragma once
// The Ra Ruda store: a small inbox into which the user's other devices push
// short-lived texts, links and files. The list lives in memory, newest first,
// and is written whole to "index.json" after every change; stored files lie
// in "files", incoming ones wait in "partial".
//
// Every operation is synchronous and may block on the disk: they touch one
// small index (at most 500 items) and are called directly by the feature
// service, the local API and the hourly purge.
#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drop/drop_error.hpp"
#include "drop/drop_item.hpp"
#include "identity/device_id.hpp"
#include "platform/path_within.hpp"

namespace vhb::drop {

inline constexpr std::string_view kIndexFileName = "index.json";
inline constexpr std::string_view kFilesDirName = "files";
inline constexpr std::string_view kPartialDirName = "partial";

// Lifetimes are clamped to 60 s .. 30 days.
inline constexpr std::uint64_t kMinTtlSecs = 60;
inline constexpr std::uint64_t kMaxTtlSecs = 2'592'000;
inline constexpr std::size_t kMaxTextBytes = 262'144;
// Characters of a text item's first line kept as its name.
inline constexpr std::size_t kTextNameChars = 60;

template <class T>
using DropResult = boost::system::result<T, DropError>;

class DropStore {
 public:
  explicit DropStore(std::filesystem::path root);
  DropStore(const DropStore&) = delete;
  DropStore& operator=(const DropStore&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path drop_files_dir() const { return root_ / kFilesDirName; }
  std::filesystem::path drop_partial_dir() const { return root_ / kPartialDirName; }

  // Refuses an empty text or one over 262,144 bytes ("text length out of range").
  DropResult<DropItem> add_drop_text(std::string_view text, std::optional<identity::DeviceId> from_device,
                                     std::uint64_t ttl_secs);
  DropResult<DropItem> add_drop_url(std::string_view link, std::optional<identity::DeviceId> from_device,
                                    std::uint64_t ttl_secs);
  // Registers a file the receiver already wrote into "files"; refuses a path
  // outside it ("file is outside the drop folder"); deletes the file when full.
  DropResult<DropItem> add_drop_file(const std::filesystem::path& path, std::optional<identity::DeviceId> from_device,
                                     std::uint64_t ttl_secs);
  DropResult<DropItem> add_drop_item(std::string name, DropContent content,
                                     std::optional<identity::DeviceId> from_device, std::uint64_t ttl_secs);

  std::vector<DropItem> list_drop_items() const;
  DropResult<DropItem> delete_drop_item(std::string_view id);
  // How many expired items were removed.
  DropResult<std::size_t> purge_expired_drop_items();

 private:
  friend DropResult<std::shared_ptr<DropStore>> open_drop_store(std::filesystem::path root);
  // Both with the lock held.
  std::size_t drop_retain_unexpired(std::uint64_t now);
  DropResult<void> save_drop_index();
  // Deletes a file item's stored file, but only one inside "files" (the path
  // comes from the index, which is only a file on disk).
  void remove_stored_file(const std::filesystem::path& path) const;

  const std::filesystem::path root_;
  // Pushed items are added, and the agent lists, deletes and purges, in
  // worker-pool jobs, several at once.
  mutable std::mutex mutex_;
  std::vector<DropItem> items_;
};

// Creates "files" (and the root), reads the index (none: an empty store) and
// purges what has expired.
DropResult<std::shared_ptr<DropStore>> open_drop_store(std::filesystem::path root);

// The lifetime a pushed ttl_secs gives.
std::uint64_t clamp_drop_ttl(std::uint64_t ttl_secs);

// The name of a text item: its first line (a carriage return before the line
// feed dropped), cut to 60 characters.
std::string drop_text_name(std::string_view text);

using platform::path_is_within;

}  // namespace vhb::drop
