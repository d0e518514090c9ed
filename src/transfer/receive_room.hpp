#pragma once
// Whether this device has room for what an offer still has to bring, asked
// before the first byte is taken, and what is thrown away when a transfer
// fails for lack of room: the part files, which would otherwise sit hidden in
// the partial-transfers folder and keep the disk full. What the journal says
// of finished files stays, so that a later resume does not save them twice.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "transfer/transfer_journal.hpp"

namespace vhb::transfer {

// Free space of one file system, as an unprivileged writer may use it.
struct FreeSpace {
  std::uint64_t available = 0;  // bytes
  std::uint64_t block = 4096;   // allocation unit
};

// The file system holding `path` (or the nearest folder above it that exists).
std::optional<FreeSpace> free_space_at(const std::filesystem::path& path);
// Whether the two paths (or the nearest folders above them) lie on one file system.
bool same_file_system(const std::filesystem::path& a, const std::filesystem::path& b);

// Bytes the rest of the transfer takes on disk: each file's missing part,
// rounded up to whole blocks, and room for the journal's own files.
std::uint64_t room_needed(const TransferJournal& journal, std::uint64_t block);
// The same for an offer of which nothing is held.
std::uint64_t room_needed(const TransferManifest& manifest, std::uint64_t block);

struct RoomShortfall {
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
};

// None when there is room, or when the free space cannot be read (the disk
// writer's own error then says what happens). The part files grow in
// `journal_dir`; finished files move to `download_dir`, which needs the room
// again when it is another file system. Blocks on the file system: call it on
// the worker pool.
std::optional<RoomShortfall> lacking_room(const std::filesystem::path& journal_dir,
                                          const std::filesystem::path& download_dir, const TransferJournal& journal);
// The same for an offer of which nothing is here yet (its journal folder does
// not exist), asked before the user is: nobody is asked about an offer that
// cannot fit. None as well when the folder exists: the journal decides then.
std::optional<RoomShortfall> lacking_room_for_new_offer(const std::filesystem::path& journal_dir,
                                                        const std::filesystem::path& download_dir,
                                                        const TransferManifest& manifest);

// Removes the part files of `journal_dir` and sets the counts of every file
// not finished to nothing, then saves the journal; the folder goes whole when
// no file was finished. Blocks on the file system.
std::error_code drop_partial_data(const std::filesystem::path& journal_dir, TransferJournal& journal);

}  // namespace vhb::transfer
