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

}  // namespace

// Not in an unnamed namespace: the producer's state, a class with linkage, holds one.
namespace chunk_reading {

class SourceFile {
 public:
  explicit SourceFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  bool is_open() const { return fd_ >= 0; }

  // Asks the system to start reading [offset, offset + length) into its
  // cache now, without waiting for it: a file that is not cached is then
  // read from the disk while the chunks before it are hashed, sealed and
  // sent, not only when the next read() asks for it. Only advice: where it
  // is not to be had, reads just wait for the disk.
  void read_ahead(std::uint64_t offset, std::uint64_t length) const {
#if defined(POSIX_FADV_WILLNEED)
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
#else
    (void)offset;
    (void)length;
#endif
  }

  // Reads until `out` is full or the file ends; how many bytes came.
  TransferResult<std::size_t> read_up_to(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return TransferError::io(std::error_code(errno, std::generic_category()));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  int fd_;
};

}  // namespace chunk_reading

namespace {

TransferError changed(const FileEntry& entry) {
  return TransferError::invalid_manifest(entry.joined_path() + " changed during transfer");
}

// Reads the whole small file into `room` (one byte longer than the
// manifest's size, to tell a file that grew).
TransferResult<void> read_whole(const FileEntry& entry, chunk_reading::SourceFile& file, std::span<std::uint8_t> room) {
  auto got = file.read_up_to(room);
  if (!got) return got.error();
  if (*got != entry.size) return changed(entry);
  return {};
}

}  // namespace

namespace chunk_reading {

// The file whose chunks the producer is reading.
struct Chunked {
  std::uint32_t file = 0;
  std::unique_ptr<SourceFile> source;
  std::uint64_t chunks = 0;  // of the file
  std::uint64_t resume = 0;  // leading chunks the receiver holds
  std::uint64_t next = 0;    // the next chunk to read
  std::uint64_t advised = 0;  // bytes from the start the system was asked to read ahead
  crypto::Blake3 whole;

  // As much as the jobs in flight on a fast network take: reading from a
  // disk this far ahead keeps the lanes from waiting on it.
  static constexpr std::uint64_t kReadAhead = 32ULL << 20;

  // Keeps the system reading kReadAhead bytes ahead of `offset`, asked
  // again once a quarter of that has been read (and for the file's end).
  void read_ahead_of(std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t wanted = std::min(size, offset + kReadAhead);
    if (wanted <= advised || (wanted < size && wanted - advised < kReadAhead / 4)) return;
    source->read_ahead(advised, wanted - advised);
    advised = wanted;
  }
};

}  // namespace chunk_reading

// Where the producer is: the next file to open, and the file whose chunks
// it is reading, if any.
struct ChunkProducer::Reading {
  std::size_t next_file = 0;
  std::optional<chunk_reading::Chunked> chunked;
  std::vector<std::uint8_t> held;  // chunks the receiver has: read and hashed only
  BatchJob batch;
  std::uint64_t batch_bytes = 0;
};

ChunkProducer::ChunkProducer(const ProducerInput& input) : in_(input), reading_(std::make_unique<Reading>()) {}

ChunkProducer::~ChunkProducer() = default;

TransferResult<bool> ChunkProducer::fill(const JobQueue& queue, const rt::CancellationToken& lanes_stop) {
  for (;;) {
    if (lanes_stop.is_cancelled()) return TransferError::cancelled();
    if (!pending_) {
      auto next = next_job(lanes_stop);
      if (!next) return next.error();
      if (!*next) return true;
      pending_ = std::move(**next);
    }
    switch (queue(*pending_)) {
      case Offered::queued: pending_.reset(); break;
      case Offered::full: return false;
      case Offered::closed: return TransferError::cancelled();
    }
  }
}

TransferResult<std::optional<LaneJob>> ChunkProducer::next_job(const rt::CancellationToken& lanes_stop) {
  Reading& r = *reading_;
  const std::uint32_t c = in_.manifest.chunk_size;
  const std::size_t count = std::min(in_.paths.size(), in_.manifest.files.size());
  for (;;) {
    if (lanes_stop.is_cancelled()) return TransferError::cancelled();
    if (r.chunked) {
      auto& file = *r.chunked;
      const FileEntry& entry = in_.manifest.files[file.file];
      if (file.next < file.chunks) {
        const std::uint64_t i = file.next++;
        const auto len = static_cast<std::size_t>(chunk_length(entry.size, c, i));
        file.read_ahead_of(i * c, entry.size);
        if (i < file.resume) {
          r.held.resize(len);
          auto got = file.source->read_up_to(r.held);
          if (!got) return got.error();
          if (*got != len) return TransferError::io(short_read());
          file.whole.update(r.held);
          continue;
        }
        JobBuffer data(len);
        auto got = file.source->read_up_to(data.data());
        if (!got) return got.error();
        if (*got != len) return changed(entry);
        file.whole.update(data.data());
        return std::optional<LaneJob>(ChunkJob{file.file, i, std::nullopt, std::move(data)});
      }
      std::uint8_t extra = 0;
      auto more = file.source->read_up_to(std::span(&extra, 1));
      if (!more) return more.error();
      if (*more != 0) return changed(entry);
      EndJob end{file.file, file.whole.finalize()};
      r.chunked.reset();
      return std::optional<LaneJob>(std::move(end));
    }
    if (r.next_file >= count) {
      if (r.batch.files.empty()) return std::optional<LaneJob>();
      BatchJob last = std::move(r.batch);
      r.batch = BatchJob{};
      return std::optional<LaneJob>(std::move(last));
    }
    const auto f = static_cast<std::uint32_t>(r.next_file++);
    const FileEntry& entry = in_.manifest.files[f];
    const std::uint64_t n = chunk_count(entry.size, c);
    const std::uint64_t resume = f < in_.resume.size() ? in_.resume[f] : 0;
    if (resume > n) return TransferError::protocol("resume point beyond file");
    auto source = std::make_unique<chunk_reading::SourceFile>(in_.paths.c_str(f));
    // Named by its path, and final when the file is gone or no longer ours to read.
    if (!source->is_open()) {
      const std::error_code error = last_error();
      return TransferError::source_io(codec::utf8_lossy(in_.paths[f]), error);
    }
    if (resume != 0 || !in_.small_files || entry.size > c) {
      r.chunked.emplace();
      r.chunked->file = f;
      r.chunked->source = std::move(source);
      r.chunked->chunks = n;
      r.chunked->resume = resume;
      continue;
    }
    const auto size = static_cast<std::size_t>(entry.size);
    if (!in_.batch) {
      JobBuffer data(size + 1);
      if (auto read = read_whole(entry, *source, data.data()); !read) return read.error();
      data.shrink(size);
      const auto hash = crypto::blake3_hash(data.data());
      return std::optional<LaneJob>(SmallJob{f, std::move(data), hash});
    }
    std::vector<std::uint8_t> data(size + 1);
    if (auto read = read_whole(entry, *source, data); !read) return read.error();
    data.resize(size);
    const bool full = r.batch.files.size() >= kBatchMaxFiles - 1;
    r.batch.hashes.push_back(crypto::blake3_hash(data));
    r.batch.files.emplace_back(f, std::move(data));
    if (!full) {
      r.batch_bytes += size;
      if (r.batch_bytes <= kBatchMaxBytes) continue;
    }
    BatchJob ready = std::move(r.batch);
    r.batch = BatchJob{};
    r.batch_bytes = 0;
    return std::optional<LaneJob>(std::move(ready));
  }
}

TransferResult<void> run_chunk_producer(const ProducerInput& input, const JobQueue& queue,
                                        const rt::CancellationToken& lanes_stop) {
  ChunkProducer producer(input);
  auto filled = producer.fill(queue, lanes_stop);
  if (!filled) return filled.error();
  if (!*filled) return TransferError::cancelled();  // a queue that filled up: not this one's use
  return {};
}

TransferResult<bool> fill_for_sender(ChunkProducer& producer, const JobQueue& queue,
                                     const rt::CancellationToken& lanes_stop,
                                     const rt::CancellationToken& transfer_cancel) {
  auto filled = producer.fill(queue, lanes_stop);
  if (!filled && !transfer_cancel.is_cancelled()) lanes_stop.cancel();
  return filled;
}

}  // namespace vhb::transfer
