/*
 * Estimates the disk space a transfer still needs, compares it with what the file systems offer,
 * and clears partial data. Both shortfall checks go through `lacking`, which first reads the block
 * size of the journal's file system and then passes it to `room_needed`, since the estimate
 * depends on that size. Paths that don't exist yet are judged by their nearest existing ancestor.
 */
#include "transfer/receive_room.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "transfer/inbound_file_state.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

// Room for state.json, the commit logs and the folders' own blocks.
constexpr std::uint64_t kJournalReserve = 1 << 20;

// The path itself when it exists, else the nearest folder above it that does.
fs::path existing_at_or_above(fs::path path) {
  std::error_code ec;
  while (!path.empty() && !fs::exists(path, ec)) {
    const fs::path parent = path.parent_path();
    // The root is its own parent, so without this stop the loop would not end. A relative path
    // with no existing part ends up empty instead, and the stat calls then fail on it.
    if (parent == path) break;
    path = parent;
  }
  return path;
}

std::uint64_t round_up(std::uint64_t n, std::uint64_t block) {
  if (block == 0) return n;
  const std::uint64_t rest = n % block;
  return rest == 0 ? n : n + (block - rest);
}

}  // namespace

std::optional<FreeSpace> free_space_at(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(existing_at_or_above(path).c_str(), &st) != 0) return std::nullopt;
  // POSIX counts `f_bavail` in `f_frsize` units; `f_bsize` stands in when that field is zero.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  return FreeSpace{static_cast<std::uint64_t>(st.f_bavail) * unit, unit};
}

bool same_file_system(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // Answering true on failure makes `lacking` skip its second check, so an unreadable path never
  // produces a shortfall by itself.
  if (::stat(existing_at_or_above(a).c_str(), &sa) != 0 || ::stat(existing_at_or_above(b).c_str(), &sb) != 0)
    return true;  // unknown: counted once
  return sa.st_dev == sb.st_dev;
}

namespace {

// The room files take beyond what `held(i)` says file i holds already (a
// part file holds what it has: only its growth takes room).
template <class Held>
std::uint64_t room_for(const TransferManifest& manifest, std::uint64_t block, Held held) {
  std::uint64_t needed = kJournalReserve;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const std::uint64_t size = manifest.files[i].size;
    // Capping the held bytes at the file's size keeps this unsigned subtraction from wrapping.
    // With 4096-byte blocks, a 10000-byte file of which 5000 are held adds 12288 - 8192 = 4096.
    needed += round_up(size, block) - round_up(std::min(size, held(i)), block);
  }
  return needed;
}

// Whether the file systems of the part files and of the finished files have
// `needed(block)` bytes each.
template <class Needed>
std::optional<RoomShortfall> lacking(const fs::path& journal_dir, const fs::path& download_dir, Needed needed_for) {
  const auto partial = free_space_at(journal_dir);
  if (!partial) return std::nullopt;
  const std::uint64_t needed = needed_for(partial->block);
  if (partial->available < needed) return RoomShortfall{needed, partial->available};
  if (!same_file_system(journal_dir, download_dir)) {
    const auto download = free_space_at(download_dir);
    if (download && download->available < needed) return RoomShortfall{needed, download->available};
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t room_needed(const TransferJournal& journal, std::uint64_t block) {
  const std::uint64_t chunk = journal.manifest->chunk_size;
  return room_for(journal.manifest, block, [&](std::size_t i) -> std::uint64_t {
    // A committed file counts as fully held and so adds nothing, whatever its chunk count says.
    if (journal.committed.contains(static_cast<std::uint32_t>(i))) return journal.manifest->files[i].size;
    const std::uint64_t done = i < journal.chunks_done.size() ? journal.chunks_done[i] : 0;
    // This can exceed the file's size when the last chunk is short: three chunks of 4096 give
    // 12288 for a 10000-byte file. `room_for` caps it.
    return chunk * done;
  });
}

std::uint64_t room_needed(const TransferManifest& manifest, std::uint64_t block) {
  return room_for(manifest, block, [](std::size_t) { return std::uint64_t{0}; });
}

std::optional<RoomShortfall> lacking_room(const fs::path& journal_dir, const fs::path& download_dir,
                                          const TransferJournal& journal) {
  return lacking(journal_dir, download_dir, [&](std::uint64_t block) { return room_needed(journal, block); });
}

std::optional<RoomShortfall> lacking_room_for_new_offer(const fs::path& journal_dir, const fs::path& download_dir,
                                                        const TransferManifest& manifest) {
  std::error_code ec;
  // A failed existence test also yields no shortfall.
  if (fs::exists(journal_dir, ec) || ec) return std::nullopt;
  return lacking(journal_dir, download_dir, [&](std::uint64_t block) { return room_needed(manifest, block); });
}

std::error_code drop_partial_data(const fs::path& journal_dir, TransferJournal& journal) {
  std::error_code ec;
  if (journal.committed.empty()) {
    fs::remove_all(journal_dir, ec);
    return ec;
  }
  for (std::size_t i = 0; i < journal.manifest->files.size(); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    if (journal.committed.contains(index)) continue;
    if (i < journal.chunks_done.size()) journal.chunks_done[i] = 0;
    // A separate code per removal keeps a later success from clearing an earlier error. The loop
    // carries on after a failure, and the first error is the one returned. A part file that is
    // already absent is not an error.
    std::error_code removed;
    fs::remove(part_file_path(journal_dir, index), removed);
    if (removed && !ec) ec = removed;
  }
  if (auto saved = save_journal(journal_dir, journal); saved && !ec) ec = saved;
  return ec;
}

}  // namespace vhb::transfer
