#pragma once
// The received files of a folder sync on their way into place: flushed while
// later files arrive, then renamed onto their destinations in plan order, in
// batches on the pool.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rt/event.hpp"
#include "rt/spawn.hpp"
#include "session/extended_error.hpp"
#include "sync/receive_claims.hpp"
#include "sync/sync_exchange.hpp"

namespace vhb::sync {

// A received file whose last write, checks and flush run while later files
// arrive. The files are put in place in plan order, each after its flush:
// its temporary file onto its staging name, then the staging file onto its
// destination. The names change only there, on one thread: a folder's
// entries change under a lock of the folder's, and the flushes renaming
// their files as each ended (while the next files of the folder were being
// made) queued on it, each handing it on to the next through the scheduler.
struct Settling {
  rt::TaskHandle<session::ExtendedResult<void>> flushing;
  std::uint64_t sequence = 0;  // the file's place in the receive, for its flush gate
  std::string name;
  std::filesystem::path temporary;
  std::filesystem::path staging;
  std::filesystem::path destination;
  std::uint64_t size = 0;
  ReceiveClaim claim;
};

// A batch of received files put in place: what place_all gave, and the
// files and bytes it placed.
struct PlacedBatch {
  session::ExtendedResult<void> outcome;
  SyncStats placed;
};

// The received files on their way into place, in plan order: those that
// wait for the next batch, and the batch being put in place meanwhile (a
// batch awaited on the network thread held up the stream for each file's
// move into place). A batch starts only after the one before it has ended,
// and a failure stops every later file. Each file's flush waits at its gate,
// opened kFlushLag files later, or before anything awaits the flush.
class Placement {
 public:
  Placement(std::filesystem::path root, std::string stamp, const SyncContext& ctx, SyncStats& stats)
      : root_(std::move(root)), stamp_(std::move(stamp)), ctx_(ctx), stats_(stats) {}
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;
  ~Placement();

  // The gate of the next file to arrive, into `folder`, and its sequence;
  // the gates before it open up to the last file of `folder`, and those of
  // the files kFlushLag before it.
  std::pair<std::shared_ptr<rt::Event>, std::uint64_t> next_gate(const std::filesystem::path& folder);

  std::deque<Settling>& waiting() { return waiting_; }
  bool batch_due() const;

  // Hands the waiting files to a new batch once the one before it has ended;
  // the error of a failed batch.
  rt::Task<session::ExtendedResult<void>> hand_off();

  // Every file in place: the batch on its way, then the waiting files; after
  // a failure the later files are dropped with their files.
  rt::Task<session::ExtendedResult<void>> finish();

 private:
  // Opens the gates of the files before sequence `end`.
  void open_gates(std::uint64_t end);

  // Waits for the batch on its way; a failure is kept, and every later call fails with it.
  rt::Task<session::ExtendedResult<void>> end_batch();

  std::filesystem::path root_;
  std::string stamp_;
  const SyncContext& ctx_;
  SyncStats& stats_;
  std::deque<Settling> waiting_;
  rt::TaskHandle<PlacedBatch> in_flight_;
  std::uint64_t in_flight_end_ = 0;  // the sequence after the last file of the batch on its way
  std::optional<session::ExtendedError> failure_;
  // The gates not yet opened, from sequence opened_, with their files' folders.
  std::deque<std::pair<std::shared_ptr<rt::Event>, std::filesystem::path>> gates_;
  std::uint64_t opened_ = 0;
  std::uint64_t next_sequence_ = 0;
};

}  // namespace vhb::sync
