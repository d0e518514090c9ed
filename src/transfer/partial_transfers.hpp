#pragma once
// Clean-up of the journals that interrupted incoming transfers leave below the
// partial-transfers folder: <root>/<peer id in hex>/<transfer id>/. Journals
// stay so that a transfer can resume; this removes the ones nobody will
// resume.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "identity/device_id.hpp"
#include "rt/cancellation.hpp"

namespace vhb::transfer {

// Journals not saved for longer than this are removed.
inline constexpr std::chrono::seconds kPartialTransferMaxAge{259'200};
// Other journals of the offering device kept at most, and their total size.
inline constexpr std::size_t kMaxOtherJournalsPerDevice = 4;
inline constexpr std::uint64_t kMaxOtherJournalBytesPerDevice = 17'179'869'184;

// 32 lower-case hexadecimal digits, two per byte in byte order.
std::string device_id_hex(const identity::DeviceId& id);

// The journal folders of the incoming transfers that are running in this
// process; pruning never touches them.
class ActiveJournalDirs {
 public:
  struct Entry {
    std::filesystem::path dir;
    rt::CancellationToken cancel;
  };

  void add(std::filesystem::path dir, rt::CancellationToken cancel);
  // Registers `dir` when no running transfer holds it, in one step under the
  // lock; otherwise cancels the holder's token (so that it stops soon) and
  // registers nothing.
  bool add_or_cancel_holder(const std::filesystem::path& dir, const rt::CancellationToken& cancel);
  // Removes the entries whose path equals `dir`.
  void remove(const std::filesystem::path& dir);
  bool contains(const std::filesystem::path& dir) const;
  // Whether a registered folder lies inside `folder` (compared component by component).
  bool any_inside(const std::filesystem::path& folder) const;
  // Renames `journal` aside (to a name pruning removes on sight) unless it is
  // registered, deciding and renaming under one lock: a transfer that
  // registers its folder afterwards finds it whole or not at all, never half
  // deleted. The result is the new name, to delete after the lock; none when
  // the folder is registered or cannot be renamed.
  std::optional<std::filesystem::path> set_aside_if_idle(const std::filesystem::path& journal) const;
  // Removes `folder` when it is empty and no registered folder lies inside it,
  // deciding and removing under one lock so that no transfer registers in between.
  void remove_if_empty_and_idle(const std::filesystem::path& folder) const;

 private:
  // Receives register and drop their folders on the network thread while
  // pruning, blocking work on the worker pool, decides under the same lock.
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The process-wide registry.
ActiveJournalDirs& active_journal_dirs();

// The transfer being accepted: the offering device and its journal folder.
struct CurrentTransfer {
  identity::DeviceId peer;
  std::filesystem::path journal_dir;
};

// Sum of the sizes of the entries directly inside `folder` that are neither
// folders nor links; 0 when it cannot be listed.
std::uint64_t dir_file_bytes(const std::filesystem::path& folder);

// Removes every journal older than `max_age` (by its state.json, else by the
// folder itself) and empty peer folders; with a current transfer also keeps
// at most four other journals of that device holding at most 16 GiB together,
// removing the oldest first. Whatever inside cannot be read or removed is
// left; gives why `partial_root` itself could not be listed (nothing when it
// does not exist: there is nothing to prune). Blocking file-system work.
std::error_code prune_partial_transfers(const std::filesystem::path& partial_root, std::chrono::nanoseconds max_age,
                                        const std::optional<CurrentTransfer>& current = std::nullopt);
// The same with the moment to measure ages from.
std::error_code prune_partial_transfers(const std::filesystem::path& partial_root, std::chrono::nanoseconds max_age,
                                        const std::optional<CurrentTransfer>& current,
                                        std::filesystem::file_time_type now);

}  // namespace vhb::transfer
