#include "transfer/disk_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/blake3.hpp"
#include "platform/file_sync.hpp"
#include "platform/unique_fd.hpp"
#include "rt/blocked_wait.hpp"
#include "rt/clock.hpp"
#include "transfer/chunk_set.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

class DiskErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "disk_writer"; }
  std::string message(int code) const override {
    switch (static_cast<DiskErrc>(code)) {
      case DiskErrc::write_to_unopened: return "write to unopened file";
      case DiskErrc::chunk_out_of_range: return "chunk index out of range";
      case DiskErrc::finalize_unopened: return "finalize of unopened file";
      case DiskErrc::sync_stopped: return "sync thread stopped";
      case DiskErrc::short_read: return "failed to fill whole buffer";
      case DiskErrc::writer_stopped: return "disk writer stopped";
      case DiskErrc::sync_thread_panicked: return "sync thread panicked";
    }
    return "disk writer error";
  }
};

std::error_code disk_errno() { return {errno, std::generic_category()}; }

// What the durability task is asked to do. It flushes by path, through a
// descriptor of its own, so that the writer may close and reopen its
// descriptors (the open-file cap) while a flush is waiting.
struct SyncRequest {
  struct Item {
    std::uint64_t count = 0;
    std::uint32_t file = 0;
    fs::path path;
  };
  bool finished = false;
  std::vector<Item> batch;  // a durability batch
  // a finished file
  fs::path path;
  std::uint32_t file = 0;
  bool ok = false;
  bool flush = false;
};

struct OpenPartFile {
  crypto::Blake3 hasher;
  fs::path path;
  platform::UniqueFd fd;  // closed when the cap needs it; reopened on use
  std::uint64_t size = 0;
  std::uint64_t chunk_size = 0;
  ChunkSet written;
  std::uint64_t chunk_count = 0;
  std::uint64_t synced_through = 0;
  std::uint64_t hashed_bytes = 0;
  std::uint64_t last_use = 0;
};

// A chunk's bytes fed to its file's hash on a thread of the compute pool
// while the writer's thread writes them: the writer's lane is the one stage
// of a transfer that takes every byte in turn, and it need not hash and copy
// one after the other. Whichever thread comes to it first does the hashing,
// so the writer waits only for hashing already under way, never for a call
// still queued behind others (the compute pool may be the writer's own).
class SideHash {
 public:
  SideHash(const rt::WorkerPool& compute, crypto::Blake3& hasher, std::span<const std::uint8_t> bytes)
      : state_(std::make_shared<State>(hasher, bytes)) {
    try {
      boost::asio::post(compute.executor(), [state = state_] { state->run(); });
    } catch (const std::system_error&) {
      // No thread to take it: finish() hashes here.
    }
  }
  ~SideHash() { finish(); }
  SideHash(const SideHash&) = delete;
  SideHash& operator=(const SideHash&) = delete;

  // Returns once the bytes are in the hash.
  void finish() {
    if (state_->run()) return;
    const rt::BlockedWait waiting("a chunk's file hash");
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->done; });
  }

 private:
  struct State {
    State(crypto::Blake3& h, std::span<const std::uint8_t> b) : hasher(h), bytes(b) {}
    // True when this call did the hashing or it was already over.
    bool run() {
      if (claimed.exchange(true)) {
        std::lock_guard lock(mutex);
        return done;
      }
      hasher.update(bytes);
      std::lock_guard lock(mutex);
      done = true;
      ended.notify_all();
      return true;
    }
    crypto::Blake3& hasher;
    std::span<const std::uint8_t> bytes;
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

// The writer's state; touched only by calls on the writer's serial lane.
class WriterCore {
 public:
  WriterCore(rt::Sender<SyncRequest> sync, rt::WorkerPool compute)
      : sync_(std::move(sync)), compute_(std::move(compute)), last_sync_(rt::clock().now()) {}

  std::error_code execute(DiskCommand& c) {
    switch (c.kind) {
      case DiskCommand::Kind::Open: return open(c);
      case DiskCommand::Kind::Write: return write(c);
      case DiskCommand::Kind::Finish: return finish(c);
    }
    return {};
  }

  // The commands in turn, up to the first that fails.
  std::error_code execute_all(std::span<DiskCommand> commands) {
    for (auto& c : commands) {
      if (auto ec = execute(c)) return ec;
    }
    return {};
  }

  // The end of commands: one last batch for every file that advanced.
  std::error_code final_batch() { return request_durability(false); }

  void release() {
    files_.clear();
    open_fds_ = 0;
    sync_.reset();
  }

  std::size_t open_descriptors() const { return open_fds_; }

 private:
  std::error_code open(DiskCommand& c) {
    make_room();
    platform::UniqueFd fd(::open(c.part_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.open()) return disk_errno();
    ++open_fds_;
    OpenPartFile rec;
    rec.path = c.part_path;
    rec.fd = std::move(fd);
    rec.size = c.size;
    rec.chunk_size = c.chunk_size;
    rec.chunk_count = c.size / c.chunk_size + (c.size % c.chunk_size != 0 ? 1 : 0);
    const std::uint64_t start = std::min(c.resume, rec.chunk_count);
    rec.written = ChunkSet(start);
    rec.synced_through = start;
    rec.last_use = ++uses_;
    if (auto ec = hash_available_chunks(rec)) {
      forget(rec);
      return ec;
    }
    if (auto old = files_.find(c.file); old != files_.end()) {
      forget(old->second);
      files_.erase(old);
    }
    files_.emplace(c.file, std::move(rec));
    return {};
  }

  std::error_code write(DiskCommand& c) {
    auto it = files_.find(c.file);
    if (it == files_.end()) return disk_error(DiskErrc::write_to_unopened);
    OpenPartFile& rec = it->second;
    if (c.index >= rec.chunk_count || rec.written.contains(c.index)) return disk_error(DiskErrc::chunk_out_of_range);
    auto fd = descriptor(rec);
    if (!fd) return fd.error();
    const std::uint64_t offset = c.index * rec.chunk_size;
    {
      std::optional<SideHash> hashing;
      if (rec.hashed_bytes == offset) hashing.emplace(compute_, rec.hasher, c.data.span());
      if (auto ec = pwrite_all(*fd, c.data.span(), offset)) return ec;
    }
    rec.written.insert(c.index);
    if (rec.hashed_bytes == offset) rec.hashed_bytes += c.data.size();
    if (auto ec = hash_available_chunks(rec)) return ec;
    pending_bytes_ += c.data.size();
    c.data = rt::Bytes();  // the record it came in can go now
    const rt::Instant now = rt::clock().now();
    if (pending_bytes_ >= kDurableEveryBytes || (pending_bytes_ != 0 && now - last_sync_ >= kDurableEvery))
      return request_durability(true);
    return {};
  }

  std::error_code finish(DiskCommand& c) {
    auto it = files_.find(c.file);
    if (it == files_.end()) return disk_error(DiskErrc::finalize_unopened);
    if (auto ec = hash_available_chunks(it->second)) return ec;
    OpenPartFile rec = std::move(it->second);
    files_.erase(it);
    forget(rec);
    const bool ok = rec.hashed_bytes == rec.size && c.hash.matches(rec.hasher.finalize());
    SyncRequest req;
    req.finished = true;
    req.path = rec.path;
    req.file = c.file;
    req.ok = ok;
    req.flush = c.multi_chunk && ok;
    if (!sync_.valid() || !sync_.offer(std::move(req))) return disk_error(DiskErrc::sync_stopped);
    return {};
  }

  std::error_code request_durability(bool advance) {
    SyncRequest req;
    for (auto& [file, rec] : files_) {
      const std::uint64_t mark = rec.written.watermark();
      if (mark <= rec.synced_through) continue;
      if (advance) rec.synced_through = mark;
      req.batch.push_back({mark, file, rec.path});
    }
    last_sync_ = rt::clock().now();
    pending_bytes_ = 0;
    if (req.batch.empty()) return {};
    if (!sync_.valid() || !sync_.offer(std::move(req))) return disk_error(DiskErrc::sync_stopped);
    return {};
  }

  // Hashes every chunk that follows the hashed prefix and is on disk.
  std::error_code hash_available_chunks(OpenPartFile& rec) {
    while (rec.hashed_bytes < rec.size) {
      const std::uint64_t i = rec.hashed_bytes / rec.chunk_size;
      const std::uint64_t start = i * rec.chunk_size;
      const std::uint64_t len = std::min(rec.chunk_size, rec.size - start);
      if (!rec.written.contains(i)) return {};
      auto fd = descriptor(rec);
      if (!fd) return fd.error();
      buffer_.resize(len);
      if (auto ec = pread_all(*fd, buffer_, start)) return ec;
      rec.hasher.update(buffer_);
      rec.hashed_bytes = start + len;
    }
    return {};
  }

  boost::system::result<int, std::error_code> descriptor(OpenPartFile& rec) {
    rec.last_use = ++uses_;
    if (rec.fd.open()) return rec.fd.get();
    make_room();
    platform::UniqueFd fd(::open(rec.path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.open()) return disk_errno();
    rec.fd = std::move(fd);
    ++open_fds_;
    return rec.fd.get();
  }

  // Closes the least recently used descriptor when the cap is reached.
  void make_room() {
    while (open_fds_ >= kMaxOpenPartFiles) {
      OpenPartFile* oldest = nullptr;
      for (auto& [file, rec] : files_)
        if (rec.fd.open() && (oldest == nullptr || rec.last_use < oldest->last_use)) oldest = &rec;
      if (oldest == nullptr) return;
      forget(*oldest);
    }
  }

  void forget(OpenPartFile& rec) {
    if (!rec.fd.open()) return;
    rec.fd = platform::UniqueFd();
    --open_fds_;
  }

  static std::error_code pwrite_all(int fd, std::span<const std::uint8_t> data, std::uint64_t offset) {
    while (!data.empty()) {
      const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return disk_errno();
      }
      if (n == 0) return platform::write_zero_error();
      data = data.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  static std::error_code pread_all(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    while (!out.empty()) {
      const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return disk_errno();
      }
      if (n == 0) return disk_error(DiskErrc::short_read);
      out = out.subspan(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  std::map<std::uint32_t, OpenPartFile> files_;
  rt::Sender<SyncRequest> sync_;
  rt::WorkerPool compute_;
  std::uint64_t pending_bytes_ = 0;
  rt::Instant last_sync_;
  std::vector<std::uint8_t> buffer_;
  std::size_t open_fds_ = 0;
  std::uint64_t uses_ = 0;
};

std::error_code flush_path(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.open()) return disk_errno();
  return platform::sync_file(fd.get(), path);
}

DiskReply serve_sync(const SyncRequest& req) {
  DiskReply reply;
  if (req.finished) {
    if (req.flush) {
      if (auto ec = flush_path(req.path)) {
        reply.kind = DiskReply::Kind::Failed;
        reply.error = ec;
        return reply;
      }
    }
    reply.kind = DiskReply::Kind::FileDone;
    reply.file = req.file;
    reply.ok = req.ok;
    return reply;
  }
  reply.kind = DiskReply::Kind::Durable;
  for (const auto& item : req.batch) {
    if (auto ec = flush_path(item.path)) {
      reply.kind = DiskReply::Kind::Failed;
      reply.error = ec;
      reply.durable.clear();
      return reply;
    }
    reply.durable.emplace_back(item.file, item.count);
  }
  return reply;
}

// Commands one call on the writer's lane takes at most: those already
// queued go with the first, so that a writer behind on its queue goes from
// one chunk to the next on its own thread rather than through a hand-over
// to the network thread and back for each. A few only, as each may hold a
// chunk.
constexpr std::size_t kCommandsPerCall = 4;

rt::Task<void> run_disk_writer(rt::Receiver<DiskCommand> commands, std::shared_ptr<WriterCore> core,
                               rt::SerialLane lane, rt::Sender<DiskReply> replies) {
  std::error_code failure;
  for (;;) {
    auto command = co_await commands.recv();
    if (!command) {
      auto ending = rt::run_blocking(lane, [core] { return core->final_batch(); });
      auto ended = co_await std::move(ending);
      failure = ended ? *ended : disk_error(DiskErrc::writer_stopped);
      break;
    }
    std::vector<DiskCommand> batch;
    batch.push_back(std::move(*command));
    while (batch.size() < kCommandsPerCall) {
      auto queued = commands.take();
      if (!queued) break;
      batch.push_back(std::move(*queued));
    }
    auto doing = rt::run_blocking(lane, [core, b = std::move(batch)]() mutable { return core->execute_all(b); });
    auto done = co_await std::move(doing);
    if (!done || *done) {
      failure = done ? *done : disk_error(DiskErrc::writer_stopped);
      break;
    }
  }
  commands.close();
  auto releasing = rt::run_blocking(lane, [core] { core->release(); });
  co_await std::move(releasing);
  if (failure) {
    DiskReply reply;
    reply.kind = DiskReply::Kind::Failed;
    reply.error = failure;
    (void)replies.offer(std::move(reply));
  }
}

rt::Task<void> run_disk_sync(rt::Receiver<SyncRequest> requests, rt::SerialLane lane, rt::Sender<DiskReply> replies) {
  for (;;) {
    auto request = co_await requests.recv();
    if (!request) co_return;
    auto flushing = rt::run_blocking(lane, [r = std::move(*request)] { return serve_sync(r); });
    auto reply = co_await std::move(flushing);
    if (!reply) co_return;
    if (!replies.offer(std::move(*reply))) co_return;  // nobody reads replies any more
  }
}

}  // namespace

std::error_code disk_error(DiskErrc e) {
  static const DiskErrorCategory category;
  return {static_cast<int>(e), category};
}

DiskCommand DiskCommand::open(fs::path part, std::uint64_t size, std::uint64_t chunk_size, std::uint64_t resume,
                              std::uint32_t file) {
  DiskCommand c;
  c.kind = Kind::Open;
  c.part_path = std::move(part);
  c.size = size;
  c.chunk_size = chunk_size;
  c.resume = resume;
  c.file = file;
  return c;
}

DiskCommand DiskCommand::write(rt::Bytes data, std::uint64_t index, std::uint32_t file) {
  DiskCommand c;
  c.kind = Kind::Write;
  c.data = std::move(data);
  c.index = index;
  c.file = file;
  return c;
}

DiskCommand DiskCommand::finish(WireHash hash, std::uint32_t file, bool multi_chunk) {
  DiskCommand c;
  c.kind = Kind::Finish;
  c.hash = hash;
  c.file = file;
  c.multi_chunk = multi_chunk;
  return c;
}

rt::Task<void> DiskWriter::stop() {
  commands.reset();
  if (writer.valid()) co_await writer.join();
  if (durability.valid()) co_await durability.join();
}

DiskWriter start_disk_writer(rt::Executor ex, const rt::WorkerPool& pool, rt::Sender<DiskReply> replies,
                             std::size_t capacity) {
  auto [command_tx, command_rx] = rt::channel<DiskCommand>(capacity == 0 ? 1 : capacity);
  auto [sync_tx, sync_rx] = rt::unbounded_channel<SyncRequest>();
  auto core = std::make_shared<WriterCore>(std::move(sync_tx), pool.compute());
  DiskWriter w;
  w.commands = std::move(command_tx);
  w.writer = rt::spawn(ex, run_disk_writer(std::move(command_rx), std::move(core), pool.lane(), replies));
  w.durability = rt::spawn(ex, run_disk_sync(std::move(sync_rx), pool.lane(), std::move(replies)));
  return w;
}

}  // namespace vhb::transfer
