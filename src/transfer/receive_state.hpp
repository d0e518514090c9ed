#pragma once
// The state of one incoming transfer while its receive loop runs; only the
// loop's task touches it (and the tasks it starts, on the same executor).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rt/mpsc.hpp"
#include "rt/spawn.hpp"
#include "rt/worker_pool.hpp"
#include "session/session_stream.hpp"
#include "transfer/disk_writer.hpp"
#include "transfer/file_placement.hpp"
#include "transfer/inbound_file_state.hpp"
#include "transfer/lane_reader.hpp"
#include "transfer/lane_registry.hpp"
#include "transfer/progress_tracker.hpp"
#include "transfer/transfer_journal.hpp"

namespace vhb::transfer {

// What a small-file batch writer hands back.
using BatchResult = rt::BlockingResult<PlacedFiles>;

struct ReceiveState {
  explicit ReceiveState(rt::WorkerPool pool) : workers(std::move(pool)) {}
  rt::Executor ex;
  rt::WorkerPool workers;
  session::SessionStreamWriter* main = nullptr;  // answers go back here
  SharedManifest manifest{TransferManifest{}};
  std::uint64_t chunk_size = 0;
  TransferJournal journal;
  std::filesystem::path journal_dir;
  std::vector<InboundFileState> files;
  // Names the files and puts them in place, on the pool.
  std::shared_ptr<FilePlacer> placer;
  std::optional<ProgressTracker> progress;
  // The loop's sources; when several are ready it takes disk replies first,
  // then batch results, then lanes, then frames. Frames come in the lists a
  // lane reader made of one record each; they wait in their bounded channel
  // until taken, so that its bound holds the lanes back, and the list taken
  // last is worked through before anything else is waited for.
  rt::Receiver<InboundFrames> frames;
  InboundFrames frames_at_hand;
  std::size_t next_frame = 0;
  rt::Receiver<DiskReply> disk_replies;
  bool disk_replies_closed = false;
  bool lanes_closed = false;
  std::pair<rt::Sender<BatchResult>, rt::Receiver<BatchResult>> batches = rt::unbounded_channel<BatchResult>();
  std::size_t batches_outstanding = 0;  // started and not yet handled
  rt::Sender<InboundFrames> frame_sender;
  rt::Sender<DiskCommand> disk;
  std::optional<LaneRegistration> new_lanes;
  rt::TaskSet lane_readers;
  std::uint8_t lane_limit = 0;
  std::set<std::uint8_t> lanes_seen;
  std::vector<session::SessionStreamWriter> lane_senders;
  // The lanes' reading halves, the main stream's too, kept past their
  // readers' end until our last writes on them are done: a stream let go
  // of early is one the transport may take as abandoned.
  std::vector<std::shared_ptr<session::SessionStreamReader>> lane_sources;
  bool complete = false;
  std::uint8_t complete_lanes = 0;
  std::uint8_t lanes_ended = 0;
  std::uint64_t finishing_files = 0;
  std::vector<ArrivedFile> small_batch;
  std::uint64_t small_batch_bytes = 0;
  CommitEntries pending_commits;
  std::uint64_t pending_commit_bytes = 0;
  // The commit batch being flushed and appended while receiving goes on; at
  // most one, so that the log has one writer and its lines stay in order.
  rt::TaskHandle<TransferResult<void>> commit_in_flight;
  rt::CancellationToken cancel;
};

// Runs until every file is committed, acknowledged and the main stream
// ended, or the first failure.
rt::Task<TransferResult<void>> receive_loop(ReceiveState* state);

// Waits for the commit batch in flight, if any, and gives its outcome.
rt::Task<TransferResult<void>> finish_commit_in_flight(ReceiveState* state);

// The small files not yet handed to a batch writer written, and the batch
// writers still running awaited; their finished files join the pending
// commits (after a failed loop).
rt::Task<void> collect_batch_writers(ReceiveState* state);

}  // namespace vhb::transfer
