#pragma once
// The lanes of an outgoing transfer: each one a "file_transfer" stream of the
// session with a task that takes the next job from the transfer's queue,
// turns it into a record (compressing where it pays) and writes it. The main
// lane is the offer's own stream; the extra-lane manager opens further lanes
// one at a time while the network, not the disk, limits the transfer, and
// keeps each only if it raised the rate by 15 %.
#include <cstdint>
#include <string_view>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"
#include "transfer/chunk_codec.hpp"
#include "transfer/lane_job_queue.hpp"
#include "transfer/progress_tracker.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_manifest.hpp"

namespace vhb::transfer {

// Where the sending side logs.
inline constexpr std::string_view kSendLogTarget = "vhb_transfer::send";

// The transfer's tracker, shared by the lanes, the manager and the sender,
// all tasks on the network thread (the lane tests read it too, between runs
// of their context); its mutex is held only briefly, never across a wait.
struct SharedProgress {
  explicit SharedProgress(ProgressTracker t) : tracker(std::move(t)) {}
  std::mutex mutex;
  ProgressTracker tracker;
};

// What every lane of one transfer shares.
struct LaneContext {
  std::shared_ptr<LaneJobQueue> queue;
  std::shared_ptr<SharedProgress> progress;
  rt::CancellationToken cancel;      // the transfer's: cancelling it cancels the transfer
  rt::CancellationToken lanes_stop;  // stops every lane, and the producer
  bool zstd = false;
  // Names the file in hand in the progress records (current_file); none
  // leaves it as it is.
  std::shared_ptr<const TransferManifest> manifest;
  // Where large records are built and sealed, so that the network thread
  // only writes them; none builds and seals every record on the lane's own
  // thread.
  std::optional<rt::WorkerPool> sealers{};
};

// A lane's job in hand and what its record is built from. Shared with the
// worker pool's calls that build and seal the record, so that a call still
// running when the lane is dropped never works on freed bytes.
struct LaneWork {
  explicit LaneWork(bool zstd) : compressor(zstd) {}
  ChunkCompressor compressor;
  LaneJob job;
  session::PayloadBuffer joined;  // a batch's files, the one copy they take on their way out
};

// Builds the job's record on this thread and writes it on `writer`: laid out
// around the bytes where they were read or compressed and sealed from there,
// as the lanes' pool calls build theirs. Gives the length of the "data" field
// as sent. The job's buffer then holds the whole message; its data() still
// gives the file's bytes.
rt::Task<session::SessionResult<std::size_t>> send_job_record(session::SessionStreamWriter& writer,
                                                              std::shared_ptr<LaneWork> work);

// One lane until the queue is exhausted or `stop` is cancelled (success), the
// transfer is cancelled (Cancelled) or a record cannot be written (Session).
// It does not write the end of the stream. With the context's sealers, the
// records of chunks, batches and large small files are built (hashed,
// joined, compressed, laid out) and sealed there, on a strand of the lane's
// own, the next one while the one before it is written.
rt::Task<TransferResult<void>> run_lane(session::SessionStreamWriter& writer, LaneContext lanes,
                                        rt::CancellationToken stop);

struct LaneOutcome {
  enum class Kind : std::uint8_t { no_lane, failed, finished };
  Kind kind = Kind::no_lane;
  TransferError error{};                         // failed
  std::optional<session::SessionStream> stream;  // finished: its end written; cancelled: held open
};

// Opens one further "file_transfer" stream of the transfer's session.
using LaneOpener = std::function<rt::Task<session::SessionResult<session::SessionStream>>()>;
LaneOpener session_lane_opener(session::Session session);

// How long opening an extra lane may take (its FileLane, once opened, is always sent).
inline constexpr std::chrono::seconds kExtraLaneOpenLimit{10};

// One extra lane, from opening its stream to its end of stream.
rt::Task<LaneOutcome> extra_lane_task(LaneOpener opener, std::string transfer_id, std::uint8_t lane, LaneContext lanes,
                                      rt::CancellationToken retire);

// The manager's add, keep and retire rule, one tick at a time.
class LaneGrowth {
 public:
  enum class Step : std::uint8_t { none, add, keep, retire };
  explicit LaneGrowth(std::uint8_t max_lanes) : max_lanes_(max_lanes) {}
  // `rate` is the tick's bytes per second; `can_grow` whether the producer
  // still runs and the queue has no free slot.
  Step tick(double rate, bool can_grow);
  std::uint8_t lanes() const { return lanes_; }
  double base_rate() const { return base_rate_; }

 private:
  std::uint8_t max_lanes_;
  std::uint8_t lanes_ = 1;
  std::uint8_t countdown_ = 0;
  bool stopped_ = false;
  bool first_tick_ = true;
  double base_rate_ = 0.0;
};

inline constexpr std::chrono::milliseconds kLaneTick{250};

struct LaneManagerInput {
  std::string transfer_id;
  LaneOpener opener;
  LaneContext lanes;
  rt::CancellationToken manager_stop;
  std::uint8_t max_lanes = 1;
};

// Adds extra lanes while it pays, until `manager_stop`; then waits for every
// lane it added and gives their outcomes in the order they ended.
rt::Task<std::vector<LaneOutcome>> manage_extra_lanes(LaneManagerInput input);

// The lane limit, the main lane included: the receiver's offer, at most the
// processor count clamped to 2..4.
std::uint8_t max_lanes_for(std::uint8_t accepted_lanes, unsigned processors);

}  // namespace vhb::transfer
