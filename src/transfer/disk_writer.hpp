#pragma once
// The one writer of an incoming transfer's part files. It writes each chunk
// at its place (chunks come from several lanes, in any order), hashes every
// file in file order as the gaps fill, checks finished files against the
// sender's hash, and makes written data durable in batches so that the
// journal can record how much of each file survives a crash.
//
// Two tasks, each doing its disk work on a serial lane of the worker pool:
// the writer carries out the receive loop's commands in order; the
// durability task flushes and sends the replies that depend on a flush. At
// most 64 part files of a transfer are open at once: the least recently used
// one is closed and opened again when it is next needed, so that a sender
// cannot exhaust the process's descriptors with unfinished files.
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "rt/bytes.hpp"
#include "rt/mpsc.hpp"
#include "rt/spawn.hpp"
#include "rt/worker_pool.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer {

// Part files a transfer keeps open at most.
inline constexpr std::size_t kMaxOpenPartFiles = 64;
// Written bytes, and time, after which durability is asked for.
inline constexpr std::uint64_t kDurableEveryBytes = 64ULL * 1024 * 1024;
inline constexpr std::chrono::seconds kDurableEvery{2};

enum class DiskErrc {
  write_to_unopened = 1,  // "write to unopened file"
  chunk_out_of_range,     // "chunk index out of range"
  finalize_unopened,      // "finalize of unopened file"
  sync_stopped,           // "sync thread stopped"
  short_read,             // "failed to fill whole buffer"
  writer_stopped,         // "disk writer stopped"
  sync_thread_panicked,   // "sync thread panicked"
};
std::error_code disk_error(DiskErrc e);

struct DiskCommand {
  enum class Kind : std::uint8_t { Open, Write, Finish };
  Kind kind = Kind::Open;
  std::uint32_t file = 0;
  // Open
  std::filesystem::path part_path{};
  std::uint64_t size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t resume = 0;
  // Write: the chunk's plain bytes, a view into the record they came in.
  rt::Bytes data{};
  std::uint64_t index = 0;
  // Finish
  WireHash hash{};
  bool multi_chunk = false;

  static DiskCommand open(std::filesystem::path part, std::uint64_t size, std::uint64_t chunk_size,
                          std::uint64_t resume, std::uint32_t file);
  static DiskCommand write(rt::Bytes data, std::uint64_t index, std::uint32_t file);
  static DiskCommand finish(WireHash hash, std::uint32_t file, bool multi_chunk);
};

struct DiskReply {
  enum class Kind : std::uint8_t { Durable, FileDone, Failed };
  Kind kind = Kind::Durable;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> durable{};  // (file, leading chunks on stable storage)
  std::uint32_t file = 0;
  bool ok = false;
  std::error_code error{};
};

struct DiskWriter {
  rt::Sender<DiskCommand> commands;
  rt::TaskHandle<void> writer;
  rt::TaskHandle<void> durability;

  // Closes the command queue and waits for both tasks: the commands already
  // queued and the last durability batch are still carried out.
  rt::Task<void> stop();
};

DiskWriter start_disk_writer(rt::Executor ex, const rt::WorkerPool& pool, rt::Sender<DiskReply> replies,
                             std::size_t capacity);

}  // namespace vhb::transfer
