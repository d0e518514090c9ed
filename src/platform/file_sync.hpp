#pragma once
// Putting bytes on the disk for good: whole writes, flushes of a file and of
// the folder that names it. Every durable write of the node (the atomic
// replacement of a store file, an audit log append) goes through here, and
// so through the one hook that tests use to make the disk slow.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <source_location>
#include <span>
#include <string_view>
#include <system_error>

namespace vhb::platform {

// Writes all of `data`, going on after short writes and interruptions. The
// error is the system's, or write_zero_error when a write makes no progress.
std::error_code write_all(int fd, std::span<const std::uint8_t> data);
std::error_code write_all(int fd, std::string_view text);

// The error of a write that made no progress: "failed to write whole buffer".
std::error_code write_zero_error();

// Flushes what was written to `fd` to the disk; `target` names the file the
// data is for (the final name when it is written under a temporary one).
std::error_code sync_file(int fd, const std::filesystem::path& target,
                          std::source_location caller = std::source_location::current());

// Starts putting `length` bytes of `fd` from `offset` on the disk and
// returns without waiting for them: a later sync_file of the file then has
// little left to write. Nothing happens where the system cannot do it.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// Flushes the folder, so that a file created or renamed in it stays. Some
// file systems cannot sync a folder; that is not a failure.
void sync_directory(const std::filesystem::path& dir, std::source_location caller = std::source_location::current());

// Called by sync_file (with the target) and sync_directory (with the
// folder) on the writing thread, before the flush; none by default. For
// tests: a hook that sleeps stands for a slow disk.
using FileSyncHook = std::function<void(const std::filesystem::path& target)>;
void set_file_sync_hook(FileSyncHook hook);

}  // namespace vhb::platform
