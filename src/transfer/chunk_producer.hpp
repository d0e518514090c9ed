#pragma once
// The reading side of an outgoing transfer: the files in manifest order, cut
// into chunks and hashed, small files whole or gathered into batches, handed
// to the lanes as jobs. It reads on a worker thread until the lanes' queue
// is full, then returns and is called again once the queue has room: it
// never holds a thread while it waits for the lanes, whose records are
// sealed on the same pools.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/blake3.hpp"
#include "rt/cancellation.hpp"
#include "session/payload_buffer.hpp"
#include "transfer/path_list.hpp"
#include "transfer/record_room.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_manifest.hpp"

namespace vhb::transfer {

// Bytes read for one job, laid out with room for the heads and the tail of
// the record that will carry them.
class JobBuffer {
 public:
  JobBuffer() = default;
  explicit JobBuffer(std::size_t size) : payload_(kRecordHeadRoom, size + kRecordTailRoom), size_(size) {}
  std::span<std::uint8_t> data() { return payload_.tail().first(size_); }
  std::span<const std::uint8_t> data() const { return payload_.tail().first(size_); }
  // Keeps only the first `size` bytes (at most those it holds).
  void shrink(std::size_t size) { size_ = std::min(size, size_); }
  // Where the record is laid out around the data and sent from.
  session::PayloadBuffer& payload() { return payload_; }

 private:
  session::PayloadBuffer payload_;
  std::size_t size_ = 0;
};

struct ChunkJob {
  std::uint32_t file = 0;
  std::uint64_t index = 0;
  // Of the raw chunk: taken by the lane that sends it, on the pool, so that
  // the producer's one thread reads and hashes each byte only once.
  std::optional<crypto::Blake3Digest> hash;
  JobBuffer data;
};
struct EndJob {
  std::uint32_t file = 0;
  crypto::Blake3Digest hash{};  // of the whole file
};
// Hashes are taken by the producer, on its worker thread, so that the lanes
// on the network thread only lay out and send.
struct SmallJob {
  std::uint32_t file = 0;
  JobBuffer data;  // the whole file
  crypto::Blake3Digest hash{};
};
struct BatchJob {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> files;  // each a whole small file
  std::vector<crypto::Blake3Digest> hashes;                                // one per file, same order
};
using LaneJob = std::variant<ChunkJob, EndJob, SmallJob, BatchJob>;

// Hands one job to the lanes if there is room for it now: `queued` (the job
// taken), `full` or `closed` (the job left as it was).
enum class Offered : std::uint8_t { queued, full, closed };
using JobQueue = std::function<Offered(LaneJob&)>;

// Batches close at kBatchMaxFiles files (record_room.hpp) or once they reach 1 MiB.
inline constexpr std::uint64_t kBatchMaxBytes = 1'048'575;

struct ProducerInput {
  const TransferManifest& manifest;
  PathList paths;                         // one per manifest file
  std::span<const std::uint64_t> resume;  // leading chunks the receiver holds, per file
  bool small_files = false;
  bool batch = false;
};

// Reads the files in order, one job at a time, resuming where it stopped.
// `input` and what it refers to outlive the producer. Used by one thread at
// a time.
class ChunkProducer {
 public:
  explicit ChunkProducer(const ProducerInput& input);
  ~ChunkProducer();
  ChunkProducer(const ChunkProducer&) = delete;
  ChunkProducer& operator=(const ChunkProducer&) = delete;

  // Queues jobs until the queue is full (false: call again once it has
  // room; the job read last is kept until then) or every job is queued
  // (true). Fails with Cancelled when `lanes_stop` is cancelled or the queue
  // closes, Protocol "resume point beyond file", Io when a file cannot be
  // read, and InvalidManifest "<path> changed during transfer" when a file
  // is shorter or longer than the manifest says.
  TransferResult<bool> fill(const JobQueue& queue, const rt::CancellationToken& lanes_stop);

 private:
  struct Reading;
  // The next job in manifest order; none once every file is done.
  TransferResult<std::optional<LaneJob>> next_job(const rt::CancellationToken& lanes_stop);

  const ProducerInput& in_;
  std::unique_ptr<Reading> reading_;
  std::optional<LaneJob> pending_;  // read, and not yet taken by the queue
};

// Reads and queues every file into a queue that never fills, failing as
// ChunkProducer::fill does.
TransferResult<void> run_chunk_producer(const ProducerInput& input, const JobQueue& queue,
                                        const rt::CancellationToken& lanes_stop);

// One fill as the sender runs it on the worker pool: a failure stops every
// lane through `lanes_stop`, unless the transfer itself was cancelled.
TransferResult<bool> fill_for_sender(ChunkProducer& producer, const JobQueue& queue,
                                     const rt::CancellationToken& lanes_stop,
                                     const rt::CancellationToken& transfer_cancel);

}  // namespace vhb::transfer
