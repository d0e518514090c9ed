#include "transfer/chunk_producer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "codec/text.hpp"

namespace vhb::transfer {

namespace {

// A file that ended before a chunk the receiver already holds was read whole.
class ShortReadCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "short read"; }
  std::string message(int) const override { return "failed to fill whole buffer"; }
};

std::error_code short_read() {
  static const ShortReadCategory category;
  return {1, category};
}

std::error_code last_error() { return {errno, std::generic_category()}; }

class SourceFile {
 public:
  explicit SourceFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  bool is_open() const { return fd_ >= 0; }

  // Reads until `out` is full or the file ends; how many bytes came.
  TransferResult<std::size_t> read_up_to(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return TransferError::io(last_error());
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  int fd_;
};

TransferError changed(const FileEntry& entry) {
  return TransferError::invalid_manifest(entry.joined_path() + " changed during transfer");
}

class Producer {
 public:
  Producer(const ProducerInput& in, const JobQueue& queue, const rt::CancellationToken& stop)
      : in_(in), queue_(queue), stop_(stop) {}

  TransferResult<void> run() {
    const std::size_t count = std::min(in_.paths.size(), in_.manifest.files.size());
    for (std::size_t f = 0; f < count; ++f) {
      if (auto r = send_file(static_cast<std::uint32_t>(f)); !r) return r;
    }
    if (!batch_.files.empty()) return queue(std::move(batch_));
    return {};
  }

 private:
  TransferResult<void> queue(LaneJob job) {
    if (!queue_(std::move(job))) return TransferError::cancelled();
    return {};
  }

  TransferResult<void> send_file(std::uint32_t f) {
    const FileEntry& entry = in_.manifest.files[f];
    const std::uint32_t c = in_.manifest.chunk_size;
    const std::uint64_t n = chunk_count(entry.size, c);
    const std::uint64_t r = f < in_.resume.size() ? in_.resume[f] : 0;
    if (stop_.is_cancelled()) return TransferError::cancelled();
    if (r > n) return TransferError::protocol("resume point beyond file");
    SourceFile file(in_.paths[f]);
    // Named by its path, and final when the file is gone or no longer ours to read.
    if (!file.is_open()) {
      const std::error_code error = last_error();
      return TransferError::source_io(codec::utf8_lossy(in_.paths[f].native()), error);
    }
    if (r == 0 && in_.small_files && entry.size <= c) return send_whole(f, entry, file);
    return send_chunks(f, entry, file, n, r);
  }

  // Reads the whole small file into `room` (one byte longer than the
  // manifest's size, to tell a file that grew).
  static TransferResult<void> read_whole(const FileEntry& entry, SourceFile& file, std::span<std::uint8_t> room) {
    auto got = file.read_up_to(room);
    if (!got) return got.error();
    if (*got != entry.size) return changed(entry);
    return {};
  }

  TransferResult<void> send_whole(std::uint32_t f, const FileEntry& entry, SourceFile& file) {
    const auto size = static_cast<std::size_t>(entry.size);
    if (!in_.batch) {
      JobBuffer data(size + 1);
      if (auto r = read_whole(entry, file, data.data()); !r) return r;
      data.shrink(size);
      const auto hash = crypto::blake3_hash(data.data());
      return queue(SmallJob{f, std::move(data), hash});
    }
    std::vector<std::uint8_t> data(size + 1);
    if (auto r = read_whole(entry, file, data); !r) return r;
    data.resize(size);
    const bool full = batch_.files.size() >= kBatchMaxFiles - 1;
    batch_.hashes.push_back(crypto::blake3_hash(data));
    batch_.files.emplace_back(f, std::move(data));
    if (!full) {
      batch_bytes_ += size;
      if (batch_bytes_ <= kBatchMaxBytes) return {};
    }
    BatchJob ready = std::move(batch_);
    batch_ = BatchJob{};
    batch_bytes_ = 0;
    return queue(std::move(ready));
  }

  TransferResult<void> send_chunks(std::uint32_t f, const FileEntry& entry, SourceFile& file, std::uint64_t n,
                                   std::uint64_t r) {
    const std::uint32_t c = in_.manifest.chunk_size;
    crypto::Blake3 whole;
    std::vector<std::uint8_t> held;  // chunks the receiver has: read and hashed only
    for (std::uint64_t i = 0; i < n; ++i) {
      if (stop_.is_cancelled()) return TransferError::cancelled();
      const auto len = static_cast<std::size_t>(chunk_length(entry.size, c, i));
      if (i < r) {
        held.resize(len);
        auto got = file.read_up_to(held);
        if (!got) return got.error();
        if (*got != len) return TransferError::io(short_read());
        whole.update(held);
        continue;
      }
      JobBuffer data(len);
      auto got = file.read_up_to(data.data());
      if (!got) return got.error();
      if (*got != len) return changed(entry);
      whole.update(data.data());
      if (auto q = queue(ChunkJob{f, i, std::nullopt, std::move(data)}); !q) return q;
    }
    std::uint8_t extra = 0;
    auto more = file.read_up_to(std::span(&extra, 1));
    if (!more) return more.error();
    if (*more != 0) return changed(entry);
    return queue(EndJob{f, whole.finalize()});
  }

  const ProducerInput& in_;
  const JobQueue& queue_;
  const rt::CancellationToken& stop_;
  BatchJob batch_;
  std::uint64_t batch_bytes_ = 0;
};

}  // namespace

TransferResult<void> run_chunk_producer(const ProducerInput& input, const JobQueue& queue,
                                        const rt::CancellationToken& lanes_stop) {
  return Producer(input, queue, lanes_stop).run();
}

TransferResult<void> run_producer_task(const ProducerInput& input, const JobQueue& queue,
                                       const rt::CancellationToken& lanes_stop,
                                       const rt::CancellationToken& transfer_cancel) {
  auto r = run_chunk_producer(input, queue, lanes_stop);
  if (!r && !transfer_cancel.is_cancelled()) lanes_stop.cancel();
  return r;
}

}  // namespace vhb::transfer
