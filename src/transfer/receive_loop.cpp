/*
 * Runs the receiving end of a transfer as one loop that works on a shared ReceiveState, while lane
 * readers, the disk writer and batch writers run as other tasks and pass their results back
 * through queues. A file sent in chunks goes to the disk writer command by command and is put in
 * place once its hash check is reported. A small file that arrives whole joins a batch that a pool
 * job puts in place. Both routes end in the journal's committed map and a FileVerified answer. The
 * transfer finishes only when the sender has announced completion and nothing is outstanding here.
 */
#include "transfer/receive_state.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "protocol/message_type.hpp"
#include "rt/clock.hpp"
#include "rt/first_ready.hpp"
#include "transfer/file_name.hpp"
#include "transfer/transfer_messages.hpp"
#include "transfer/transfer_results.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

using protocol::MessageType;

// Silence from every lane this long, with nothing pending here, ends the transfer.
constexpr std::chrono::seconds kIdleLimit{300};
// A batch leaves at either limit, or sooner when no frame is ready: 32 files of 1 KiB go by count,
// four files of 256 KiB by bytes.
constexpr std::size_t kSmallBatchItems = 32;
constexpr std::uint64_t kSmallBatchBytes = 1'048'576;
// At this many running writers flush_small_batch waits for a result, which also holds back the
// taking of frames. The last batch started by collect_batch_writers does not wait, so nine can run
// then.
constexpr std::size_t kMaxBatchWriters = 8;
constexpr std::size_t kCommitBatchEntries = 1024;
constexpr std::uint64_t kCommitBatchBytes = 16'777'216;

using Result = TransferResult<void>;

std::string num(std::uint64_t n) { return std::to_string(n); }

TransferError disk_stopped() { return TransferError::io(disk_error(DiskErrc::writer_stopped)); }

// Everything is taken by value because the task is spawned and outlives its caller. A result is
// offered even when the pool job stopped, so each started writer can be counted off again.
rt::Task<void> run_batch_writer(rt::Sender<BatchResult> results, rt::WorkerPool workers,
                                std::shared_ptr<FilePlacer> placer, std::shared_ptr<SmallRun> run) {
  auto writing =
      rt::run_blocking(workers, [placer = std::move(placer), run = std::move(run)] { return placer->place(*run); });
  auto written = co_await std::move(writing);
  // Refused only when the transfer is over: nobody waits for the result then.
  (void)results.offer(std::move(written));
}

// ---- journal and answers -----------------------------------------------------

rt::Task<Result> save(ReceiveState* s) {
  // The pool job gets its own copy of the directory and the prepared write, so it does not touch
  // the journal the loop goes on using.
  auto write = prepare_journal_write(s->journal);
  // Must be read here: the next statement moves write into the pool job.
  const bool with_manifest = write.manifest_json.has_value();
  auto saving = rt::run_blocking(
      s->workers, [dir = s->journal_dir, write = std::move(write)] { return write_journal_files(dir, write); });
  auto saved = co_await std::move(saving);
  // Two layers of failure: the outer result tells whether the pool job delivered at all, the inner
  // value is the write's own error and is true when there was one.
  if (!saved) co_return TransferError::protocol("journal task stopped");
  if (*saved) co_return TransferError::io(*saved);
  // Set only after the write succeeded, so a failed save leaves the flag as it was.
  if (with_manifest) s->journal.manifest_on_disk = true;
  co_return Result();
}

// Appends one line to the commit log. The caller must have waited for the batch in flight, since
// that task writes to the same log.
rt::Task<Result> append_commit(ReceiveState* s, std::uint32_t file, fs::path final_path) {
  auto appending = rt::run_blocking(s->workers, [dir = s->journal_dir, file, final_path = std::move(final_path)] {
    return append_commit_line(dir, file, final_path);
  });
  auto appended = co_await std::move(appending);
  if (!appended) co_return TransferError::protocol("journal task stopped");
  if (*appended) co_return TransferError::io(*appended);
  co_return Result();
}

// Flushing pushes the answer out at once; each refusal does so because the transfer ends right
// after it. Repeat answers for files already committed go without a flush.
rt::Task<Result> send_verified(ReceiveState* s, std::uint32_t file, bool ok, bool flush) {
  // A named payload: the send takes it by reference across its suspension.
  const FileVerified verified{file, ok};
  auto sending = s->main->send(MessageType::FileVerified, verified);
  auto sent = co_await std::move(sending);
  if (!sent) co_return TransferError::session(sent.error());
  if (flush) {
    auto flushed = co_await s->main->flush();
    if (!flushed) co_return TransferError::session(flushed.error());
  }
  co_return Result();
}

// A refused command is where the end of the disk writer becomes an error; the end of its reply
// queue alone only stops the loop from watching it.
rt::Task<Result> send_disk(ReceiveState* s, DiskCommand c) {
  auto sent = co_await s->disk.send(std::move(c));
  if (!sent) co_return disk_stopped();
  co_return Result();
}

// The count that marks a file as wholly received in chunks_done. The index must lie within the
// manifest.
std::uint64_t file_chunks(const ReceiveState* s, std::uint32_t file) {
  return chunk_count(s->manifest->files[file].size, s->manifest->chunk_size);
}

// The entries are a by-value parameter, so they live in this coroutine's frame until the flush is
// done, while the loop fills a new list.
rt::Task<Result> write_commits(rt::WorkerPool workers, fs::path dir, CommitEntries entries) {
  co_return co_await flush_pending_commits(std::move(workers), std::move(dir), entries);
}

// A full batch of commits is flushed and appended on the pool while the next
// files arrive; the one before it is waited for first.
rt::Task<Result> commit_if_due(ReceiveState* s) {
  // Either limit alone makes the batch due: 1024 files of 1 KiB go by count at 1 MiB, 16 files of
  // 1 MiB go by bytes.
  if (s->pending_commits.size() < kCommitBatchEntries && s->pending_commit_bytes < kCommitBatchBytes)
    co_return Result();
  // Keeps at most one batch in flight, so the log has one writer, and brings an error of the
  // earlier batch back to the loop.
  auto previous = co_await finish_commit_in_flight(s);
  if (!previous) co_return previous;
  s->commit_in_flight =
      rt::spawn(s->ex, write_commits(s->workers, s->journal_dir, std::exchange(s->pending_commits, {})), false);
  s->pending_commit_bytes = 0;
  co_return Result();
}

// ---- committing ------------------------------------------------------------------

rt::Task<Result> finalize_file(ReceiveState* s, std::uint32_t file) {
  // A file whose check passed has the hash its end announced.
  const crypto::Blake3Digest hash = s->files[file].expected_hash.value_or(WireHash()).bytes;
  auto moving =
      rt::run_blocking(s->workers, [placer = s->placer, file, hash] { return placer->place_whole(file, hash); });
  auto moved = co_await std::move(moving);
  if (!moved) co_return TransferError::protocol("move task stopped");
  // Both refusals must be ruled out before the list of placed files is read, as front() needs an
  // entry.
  if (moved->unsafe) co_return TransferError::unsafe_path(*moved->unsafe);
  if (moved->error) co_return TransferError::io(*moved->error);
  const fs::path final_path = std::move(moved->placed.front().second);
  const std::uint64_t size = s->manifest->files[file].size;
  // A file of exactly one chunk size counts as large. With chunks of 1,048,576 bytes, that size is
  // logged and saved at once, while 1,048,575 bytes joins the pending commits.
  const bool large = size >= s->chunk_size;
  if (large) {
    // The log keeps one writer: a batch in flight is appended first.
    auto previous = co_await finish_commit_in_flight(s);
    if (!previous) co_return previous;
    auto appended = co_await append_commit(s, file, final_path);
    if (!appended) co_return appended;
  } else {
    s->pending_commit_bytes += size;
    s->pending_commits.emplace_back(file, final_path);
    auto due = co_await commit_if_due(s);
    if (!due) co_return due;
  }
  // From here on a repeated end or small-file frame for this file is answered as verified, and a
  // further chunk is refused.
  s->journal.committed.insert_or_assign(file, final_path);
  s->journal.chunks_done[file] = file_chunks(s, file);
  if (large) {
    auto saved = co_await save(s);
    if (!saved) co_return saved;
  }
  // Only the file count moves: on_chunk already counted the bytes.
  s->progress->files_done += 1;
  s->progress->report(true);
  co_return co_await send_verified(s, file, true, true);
}

rt::Task<Result> handle_disk_reply(ReceiveState* s, DiskReply reply) {
  switch (reply.kind) {
    case DiskReply::Kind::Durable: {
      for (const auto& [file, count] : reply.durable) {
        // A committed file already holds its full chunk count, so a late reply about it is
        // skipped.
        if (file >= s->journal.chunks_done.size() || s->journal.committed.contains(file)) continue;
        // The count never goes back: with 5 recorded, a reply of 3 leaves 5.
        s->journal.chunks_done[file] = std::max(s->journal.chunks_done[file], count);
      }
      co_return co_await save(s);
    }
    case DiskReply::Kind::FileDone: {
      // Pairs with the increment in send_finish. While the count is above zero the idle limit is
      // off and the transfer cannot finish.
      if (s->finishing_files > 0) --s->finishing_files;
      if (reply.ok) co_return co_await finalize_file(s, reply.file);
      // The check failed: the part file is removed and the count of zero saved before the sender
      // is told, so the journal no longer claims any chunk of it. An error from the removal is
      // ignored.
      auto removing = rt::run_blocking(s->workers, [part = part_file_path(s->journal_dir, reply.file)] {
        std::error_code ignored;
        fs::remove(part, ignored);
      });
      (void)co_await std::move(removing);
      s->journal.chunks_done[reply.file] = 0;
      auto saved = co_await save(s);
      if (!saved) co_return saved;
      auto sent = co_await send_verified(s, reply.file, false, true);
      if (!sent) co_return sent;
      co_return TransferError::file_verification(reply.file);
    }
    case DiskReply::Kind::Failed: co_return TransferError::io(reply.error);
  }
  co_return Result();
}

// A run can carry both placed files and an error. The placed ones are recorded, answered and
// counted first, and only then is the error returned.
rt::Task<Result> handle_batch_result(ReceiveState* s, BatchResult result) {
  if (!result) co_return TransferError::protocol("small-file task stopped");
  for (auto& [file, final_path] : result->placed) {
    const std::uint64_t size = s->manifest->files[file].size;
    s->pending_commit_bytes += size;
    // Copies the path, so it must come before the next line, which moves it away.
    s->journal.committed.insert_or_assign(file, final_path);
    s->pending_commits.emplace_back(file, std::move(final_path));
    s->journal.chunks_done[file] = file_chunks(s, file);
    // Bytes are counted here because files sent whole never pass through on_chunk.
    s->progress->bytes_done += size;
    s->progress->files_done += 1;
  }
  // The batch reports once: its last file is the one named.
  if (!result->placed.empty())
    s->progress->current_file = s->manifest->files[result->placed.back().first].joined_path();
  {
    // The run's answers go out together: one write for all of them.
    std::vector<FileVerified> answers;
    answers.reserve(result->placed.size());
    for (const auto& [file, final_path] : result->placed) answers.push_back(FileVerified{file, true});
    auto sending = s->main->send_each(MessageType::FileVerified, answers);
    auto sent = co_await std::move(sending);
    if (!sent) co_return TransferError::session(sent.error());
  }
  s->progress->report(false);
  auto due = co_await commit_if_due(s);
  if (!due) co_return due;
  if (result->unsafe) co_return TransferError::unsafe_path(*result->unsafe);
  if (result->error) co_return TransferError::io(*result->error);
  co_return Result();
}

// The next batch result: at hand when the loop was told of it, else coming
// (one always is while any is outstanding).
rt::Task<Result> take_batch_result(ReceiveState* s) {
  auto taking = s->batches.second.recv();
  auto result = co_await std::move(taking);
  if (!result) co_return TransferError::protocol("small-file task stopped");
  // Lowered before the result is handled, so the count stays right for collect_batch_writers even
  // when handling fails.
  --s->batches_outstanding;
  co_return co_await handle_batch_result(s, std::move(*result));
}

// Hands the small files waiting for their batch to a new batch writer: one
// call on the pool names them, writes their placing lines and puts them in
// place.
void start_batch_writer(ReceiveState* s) {
  // The run is queued here on the loop, before its writer is spawned, so the placer sees runs in
  // the order they were gathered.
  auto run = s->placer->queue(std::exchange(s->small_batch, {}));
  s->small_batch_bytes = 0;
  ++s->batches_outstanding;
  rt::spawn(s->ex, run_batch_writer(s->batches.first, s->workers, s->placer, std::move(run)));
}

rt::Task<Result> flush_small_batch(ReceiveState* s) {
  // No frames are handled during this wait, so the batch to be flushed does not grow meanwhile.
  while (s->batches_outstanding >= kMaxBatchWriters) {
    auto handled = co_await take_batch_result(s);
    if (!handled) co_return handled;
  }
  start_batch_writer(s);
  co_return Result();
}

// ---- frames ----------------------------------------------------------------------

rt::Task<Result> send_finish(ReceiveState* s, std::uint32_t file) {
  auto& f = s->files[file];
  // Set before the command is sent, so that a file gets one finish. The caller must have set
  // expected_hash, which is dereferenced below.
  f.finishing = true;
  ++s->finishing_files;
  const bool multi_chunk = s->manifest->files[file].size >= s->chunk_size;
  co_return co_await send_disk(s, DiskCommand::finish(*f.expected_hash, file, multi_chunk));
}

// Must come before any write or finish for the file. It is sent late, with the first chunk, or by
// on_end when no chunk is due; first_chunk carries the resume point.
rt::Task<Result> send_open(ReceiveState* s, std::uint32_t file) {
  auto& f = s->files[file];
  f.opened = true;
  co_return co_await send_disk(s, DiskCommand::open(part_file_path(s->journal_dir, file), s->manifest->files[file].size,
                                                    s->chunk_size, f.first_chunk, file));
}

rt::Task<Result> on_chunk(ReceiveState* s, InboundFrame frame) {
  const std::uint32_t file = frame.file;
  auto& f = s->files[file];
  // Chunks below the resume point are refused: with first_chunk 4, index 3 is an error and 4 is
  // taken.
  if (s->journal.committed.contains(file) || f.arrived_small || frame.index < f.first_chunk)
    co_return TransferError::protocol("unexpected chunk " + num(frame.index) + " for file " + num(file));
  // A repeated index must not get further: it would lower remaining twice and finish the file with
  // a chunk still lacking.
  if (!f.received.insert(frame.index))
    co_return TransferError::protocol("duplicate chunk " + num(frame.index) + " for file " + num(file));
  if (f.remaining > 0) --f.remaining;
  if (!f.opened) {
    auto opened = co_await send_open(s, file);
    if (!opened) co_return opened;
  }
  // Taken before the data is moved into the command; progress needs it afterwards.
  const std::uint64_t length = frame.data.size();
  auto written = co_await send_disk(s, DiskCommand::write(std::move(frame.data), frame.index, file));
  if (!written) co_return written;
  s->progress->current_file = s->manifest->files[file].joined_path();
  s->progress->bytes_done += length;
  s->progress->report(false);
  // The last chunk and the end frame may come in either order, and the later one sends the finish.
  // If the end comes with one chunk still due, on_end only keeps the hash and that chunk gets
  // here.
  if (f.remaining == 0 && f.expected_hash && !f.finishing) co_return co_await send_finish(s, file);
  co_return Result();
}

rt::Task<Result> on_end(ReceiveState* s, InboundFrame frame) {
  const std::uint32_t file = frame.file;
  if (file >= s->files.size()) co_return TransferError::protocol("end for unknown file");
  if (s->journal.committed.contains(file)) co_return co_await send_verified(s, file, true, false);
  auto& f = s->files[file];
  if (f.expected_hash || f.arrived_small) co_return TransferError::protocol("unexpected end for file " + num(file));
  // A hash of another length matches nothing: the disk writer's check fails it.
  f.expected_hash = frame.hash;
  if (f.remaining != 0) co_return Result();
  // Nothing was left to receive and no chunk opened the file, so it is opened now for the finish
  // to act on.
  if (!f.opened) {
    auto opened = co_await send_open(s, file);
    if (!opened) co_return opened;
  }
  co_return co_await send_finish(s, file);
}

rt::Task<Result> on_small(ReceiveState* s, InboundFrame frame) {
  const std::uint32_t file = frame.file;
  if (file >= s->files.size()) co_return TransferError::protocol("small file for unknown file");
  if (s->journal.committed.contains(file)) co_return co_await send_verified(s, file, true, false);
  auto& f = s->files[file];
  // A whole file is taken only when none of it is held or begun, and a size equal to the chunk
  // size still fits.
  if (f.first_chunk != 0 || s->manifest->files[file].size > s->chunk_size || f.arrived_small || f.opened ||
      f.expected_hash)
    co_return TransferError::protocol("unexpected small file " + num(file));
  // A frame without data counts as a failed check. The send's own result is ignored, since the
  // transfer ends with the verification error either way.
  if (!frame.has_data) {
    (void)co_await send_verified(s, file, false, true);
    co_return TransferError::file_verification(file);
  }
  // Any later chunk, end or second copy is refused from now on, until the file is committed.
  f.arrived_small = true;
  s->small_batch_bytes += frame.data.size();
  s->small_batch.push_back(ArrivedFile{file, std::move(frame.data), frame.hash.bytes});
  co_return Result();
}

// Only records the announcement; the loop finishes later, once the lanes have ended. The number
// counts extra lanes, not lane 0: with a limit of 4, up to 3 are taken, and 0 passes under any
// limit.
Result on_complete(ReceiveState* s, const InboundFrame& frame) {
  if (frame.lanes != 0 && frame.lanes >= s->lane_limit) return TransferError::protocol("too many lanes");
  s->complete = true;
  s->complete_lanes = frame.lanes;
  return {};
}

rt::Task<Result> on_frame(ReceiveState* s, InboundFrame frame) {
  switch (frame.kind) {
    case InboundFrame::Kind::Chunk: co_return co_await on_chunk(s, std::move(frame));
    case InboundFrame::Kind::End: co_return co_await on_end(s, std::move(frame));
    case InboundFrame::Kind::Small: co_return co_await on_small(s, std::move(frame));
    case InboundFrame::Kind::Complete: co_return on_complete(s, frame);
    case InboundFrame::Kind::LaneEnded:
      // Extra lanes may end at any time and are only counted. Lane 0 may end only after the
      // completion frame.
      if (frame.lane != 0) {
        ++s->lanes_ended;
        co_return Result();
      }
      if (!s->complete) co_return TransferError::session(session::SessionError::closed("sender finished early"));
      co_return Result();
    case InboundFrame::Kind::Cancelled: co_return TransferError::cancelled();
    case InboundFrame::Kind::Failed: co_return std::move(frame.error);
  }
  co_return Result();
}

rt::Task<void> on_new_lane(ReceiveState* s, ExtraLane lane) {
  const std::uint8_t n = lane.lane;
  // Refusing a lane does not fail the transfer. Before completion only the limit and repeats
  // count; afterwards the announced number does too: with 2 announced and lanes 1 and 2 seen, a
  // third is turned away.
  const bool refused = n == 0 || n >= s->lane_limit || (s->complete && s->lanes_seen.size() >= s->complete_lanes) ||
                       s->lanes_seen.contains(n);
  if (refused) {
    co_await send_error_reply(lane.writer, protocol::ErrorCode::BadRequest, "unexpected lane");
    co_return;
  }
  s->lanes_seen.insert(n);
  // Shared between the state and the reading task, so the reader lives as long as either holds it.
  auto source = std::make_shared<session::SessionStreamReader>(std::move(lane.reader));
  s->lane_sources.push_back(source);
  s->lane_readers.spawn(s->ex, read_lane(std::move(source), n, s->manifest, s->frame_sender, s->workers));
  s->lane_senders.push_back(std::move(lane.writer));
}

// ---- the loop ----------------------------------------------------------------------

enum class Event : std::uint8_t { cancelled, idle, disk, batch, lane, frame };

// Frames already handled stay in the list as moved-from entries; next_frame marks the first one
// still to be used.
bool frame_at_hand(const ReceiveState* s) { return s->next_frame < s->frames_at_hand.size(); }
bool frame_ready(const ReceiveState* s) { return frame_at_hand(s) || s->frames.size() > 0; }

// The next frame of the list in hand, when there is one and no disk reply
// or batch result waits: those go first, as next_event would take them.
std::optional<InboundFrame> frame_without_wait(ReceiveState* s) {
  // This path skips first_ready, which otherwise watches the token, so a cancel has to be looked
  // for here. New lanes are not looked for and may wait until the list in hand is used up.
  if (!frame_at_hand(s) || s->cancel.is_cancelled()) return std::nullopt;
  if (s->batches.second.size() > 0 || (!s->disk_replies_closed && s->disk_replies.size() > 0)) return std::nullopt;
  return std::move(s->frames_at_hand[s->next_frame++]);
}

rt::Task<Event> next_event(ReceiveState* s) {
  std::optional<rt::Instant> idle_deadline;
  // The limit starts anew with each wait and applies only when the sender alone can move things
  // on, so a hash check or batch that takes over 300 seconds does not end the transfer.
  if (s->finishing_files == 0 && s->batches_outstanding == 0 && !frame_at_hand(s))
    idle_deadline = rt::clock().now() + kIdleLimit;
  // A closed queue stays ready: once its end has been seen it is left out.
  const bool lanes = s->new_lanes && !s->lanes_closed;
  // The order must match kinds below, which turns the index of the ready source into an event.
  // With a frame in hand the frame queue is left out; the loop then gets here only when a disk
  // reply, a batch result or a cancel is waiting.
  const std::array<rt::Watch, 4> sources{s->disk_replies_closed ? rt::Watch() : s->disk_replies.watch(),
                                         s->batches.second.watch(), lanes ? s->new_lanes->lanes().watch() : rt::Watch(),
                                         frame_at_hand(s) ? rt::Watch() : s->frames.watch()};
  constexpr std::array<Event, 4> kinds{Event::disk, Event::batch, Event::lane, Event::frame};
  auto waiting = rt::first_ready(sources, s->cancel, idle_deadline);
  const auto first = co_await std::move(waiting);
  if (!first) co_return first.error() == rt::DeadlineError::cancelled ? Event::cancelled : Event::idle;
  co_return kinds[*first];
}

rt::Task<Result> finish_transfer(ReceiveState* s) {
  s->progress->report(true);
  // The Ack goes out only after the batch in flight and the remaining commits have been written,
  // so a failure there reaches the caller instead of being acknowledged.
  auto previous = co_await finish_commit_in_flight(s);
  if (!previous) co_return previous;
  auto flushed = co_await flush_pending_commits(s->workers, s->journal_dir, s->pending_commits);
  if (!flushed) co_return flushed;
  auto acked = co_await s->main->send_empty(MessageType::Ack);
  if (!acked) co_return TransferError::session(acked.error());
  auto ended = co_await s->main->write_end();
  if (!ended) co_return TransferError::session(ended.error());
  co_return Result();
}

}  // namespace

rt::Task<TransferResult<void>> receive_loop(ReceiveState* s) {
  for (;;) {
    // A batch does not wait to fill up when no frame is ready, so a lone small file is not held
    // back for 31 others.
    if (!s->small_batch.empty() &&
        (!frame_ready(s) || s->small_batch.size() >= kSmallBatchItems || s->small_batch_bytes >= kSmallBatchBytes)) {
      auto flushed = co_await flush_small_batch(s);
      if (!flushed) co_return flushed;
    }
    // Each term stands for work that could still change the committed map. A commit batch in
    // flight is not among them, because finish_transfer waits for it.
    if (s->complete && s->lanes_ended >= s->complete_lanes && s->batches_outstanding == 0 && s->small_batch.empty() &&
        s->finishing_files == 0 && !frame_at_hand(s)) {
      if (s->journal.committed.size() != s->manifest->files.size())
        co_return TransferError::protocol("complete before all files committed");
      co_return co_await finish_transfer(s);
    }
    if (auto frame = frame_without_wait(s)) {
      auto handled = co_await on_frame(s, std::move(*frame));
      if (!handled) co_return handled;
      continue;
    }
    const Event event = co_await next_event(s);
    // Starts as success, so the cases that break without setting it go round the loop again.
    Result handled;
    switch (event) {
      case Event::cancelled: {
        // The sender is told on a best-effort basis: the transfer ends as cancelled whether or not
        // the message went out.
        const FileCancel cancel{std::string(kCancelledByReceiver)};
        auto sending = s->main->send(MessageType::FileCancel, cancel);
        auto sent = co_await std::move(sending);
        (void)sent;
        co_return TransferError::cancelled();
      }
      case Event::disk: {
        // The writer's end shows on its command channel: the loop goes on.
        auto reply = s->disk_replies.take();
        if (!reply) {
          s->disk_replies_closed = true;
          break;
        }
        handled = co_await handle_disk_reply(s, std::move(*reply));
        break;
      }
      case Event::batch: handled = co_await take_batch_result(s); break;
      case Event::idle: co_return TransferError::session(session::SessionError::closed("the sender stopped sending"));
      case Event::lane: {
        auto lane = s->new_lanes->lanes().take();
        if (!lane) {
          s->lanes_closed = true;
          break;
        }
        co_await on_new_lane(s, std::move(*lane));
        break;
      }
      case Event::frame: {
        if (!frame_at_hand(s)) {
          auto list = s->frames.take();
          if (!list) co_return TransferError::protocol("lane readers stopped");
          s->frames_at_hand = std::move(*list);
          s->next_frame = 0;
          // A list may be empty; the loop then waits again.
          if (!frame_at_hand(s)) break;
        }
        handled = co_await on_frame(s, std::move(s->frames_at_hand[s->next_frame++]));
        break;
      }
    }
    if (!handled) co_return handled;
  }
}

rt::Task<TransferResult<void>> finish_commit_in_flight(ReceiveState* s) {
  if (!s->commit_in_flight.valid()) co_return Result();
  // Cleared before the join, so a later call finds no handle and returns success instead of
  // joining the same task twice.
  const auto handle = std::exchange(s->commit_in_flight, {});
  auto joined = co_await handle.join();
  if (!joined) co_return TransferError::protocol("commit task stopped");
  co_return std::move(*joined);
}

// Used once the loop has stopped. It records what the writers still placed but sends no answers
// and reports no progress; the commits are left in pending_commits, not yet written.
rt::Task<void> collect_batch_writers(ReceiveState* s) {
  // Small files that arrived but were still waiting for their batch when the
  // transfer stopped are written too: the sender is not asked for them again.
  if (!s->small_batch.empty()) start_batch_writer(s);
  while (s->batches_outstanding > 0) {
    auto taking = s->batches.second.recv();
    auto result = co_await std::move(taking);
    if (!result) co_return;
    --s->batches_outstanding;
    // The job stopped without a result, so there is nothing to record; its count has already been
    // lowered.
    if (!*result) continue;
    for (const auto& [file, final_path] : (*result)->placed) {
      s->pending_commits.emplace_back(file, final_path);
      s->journal.committed.insert_or_assign(file, final_path);
      s->journal.chunks_done[file] = file_chunks(s, file);
    }
  }
}

}  // namespace vhb::transfer
