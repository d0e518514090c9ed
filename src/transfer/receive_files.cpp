#include "transfer/receive_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/private_dir.hpp"
#include "protocol/message_type.hpp"
#include "rt/clock.hpp"
#include "rt/heap_trim.hpp"
#include "transfer/partial_transfers.hpp"
#include "transfer/receive_room.hpp"
#include "transfer/renamed_files.hpp"
#include "transfer/receive_state.hpp"
#include "transfer/transfer_results.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

using protocol::ErrorCode;
using protocol::MessageType;

constexpr std::uint32_t kMinChunkSize = 16'384;
constexpr std::uint32_t kMaxChunkSize = 8'388'608;
constexpr std::size_t kMaxFiles = 100'000;
constexpr std::uint8_t kMaxLanes = 4;
constexpr std::size_t kFrameCapacity = 8;
constexpr std::size_t kDiskCommandCapacity = 8;

bool is_transfer_id(const std::string& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// What the journal holds once loaded (or started afresh), matched with the
// part files and saved, and where the destination checks start.
struct PreparedJournal {
  TransferJournal journal;
  std::optional<fs::path> canonical_partial_dir;
};

// The names in `dir`, so that the files of a large transfer that have no
// part file yet need no look-up each; none when it cannot be listed.
std::optional<std::set<std::string>> names_in(const fs::path& dir) {
  std::error_code ec;
  std::set<std::string> names;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) names.insert(it->path().filename().native());
  if (ec) return std::nullopt;
  return names;
}

// The journal's counts matched with the part files on disk: a shorter file
// lowers its count to the whole chunks it holds; every part file is cut to
// its counted chunks, so it never holds more than the journal says.
std::error_code reconcile_part_files(const fs::path& dir, TransferJournal& journal) {
  const std::uint64_t cs = journal.manifest->chunk_size;
  const auto listed = names_in(dir);
  for (std::size_t i = 0; i < journal.manifest->files.size(); ++i) {
    const std::uint64_t size = journal.manifest->files[i].size;
    auto& done = journal.chunks_done[i];
    if (journal.committed.contains(static_cast<std::uint32_t>(i))) {
      done = chunk_count(size, journal.manifest->chunk_size);
      continue;
    }
    const fs::path part = part_file_path(dir, static_cast<std::uint32_t>(i));
    struct stat st {};
    const bool exists = (!listed || listed->contains(part.filename().native())) && ::lstat(part.c_str(), &st) == 0;
    const std::uint64_t len = exists ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (len < std::min(size, cs * done)) done = len / cs;
    if (!exists) continue;
    const std::uint64_t keep = std::min(size, cs * done);
    if (::truncate(part.c_str(), static_cast<off_t>(keep)) != 0) return {errno, std::generic_category()};
  }
  return {};
}

boost::system::result<PreparedJournal, std::error_code> prepare_journal(const fs::path& dir,
                                                                        const SharedManifest& manifest,
                                                                        const ReceiveFolders& folders) {
  // As private as where it lies: the data directory's partial transfers are.
  if (auto ec = platform::create_directories_like_parent(dir)) return ec;
  std::error_code ec;
  PreparedJournal out;
  auto loaded = load_journal(dir, manifest, folders.download_dir);
  out.journal = loaded ? std::move(*loaded) : fresh_journal(manifest);
  // Files found in place get the commit lines they missed; should that fail,
  // their placing lines still find them the next time.
  (void)write_commit_batch(dir, std::exchange(out.journal.found_in_place, {}));
  if (auto err = reconcile_part_files(dir, out.journal)) return err;
  if (auto err = save_journal(dir, out.journal)) return err;
  const fs::path download = fs::canonical(folders.download_dir, ec);
  if (!ec) {
    const fs::path partial = fs::canonical(folders.partial_dir, ec);
    if (!ec) {
      auto d = download.begin();
      auto p = partial.begin();
      bool inside = true;
      for (; d != download.end(); ++d, ++p)
        if (p == partial.end() || *p != *d) inside = false;
      if (inside) out.canonical_partial_dir = partial;
    }
  }
  return out;
}

std::uint64_t resumed_bytes(const TransferJournal& j) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < j.manifest->files.size() && i < j.chunks_done.size(); ++i)
    total += std::min(j.manifest->files[i].size, std::uint64_t{j.manifest->chunk_size} * j.chunks_done[i]);
  return total;
}

rt::Task<std::optional<TransferError>> refuse_new_offer_without_room(ReceiveRequest& req) {
  const fs::path dir = journal_dir(req.folders.partial_dir, req.peer, req.manifest->transfer_id);
  auto measuring = rt::run_blocking(req.workers, [dir, download = req.folders.download_dir, m = req.manifest] {
    return lacking_room_for_new_offer(dir, download, *m);
  });
  auto measured = co_await std::move(measuring);
  if (!measured || !*measured) co_return std::nullopt;
  const TransferError e = TransferError::not_enough_space((*measured)->needed, (*measured)->available);
  co_await send_error_reply(req.writer, *e.peer_code(), e.display());
  co_return e;
}

// The refusal of an offer that does not fit on this disk: the sender is
// told how much it needs, nothing of it stays here, and the peer's folder
// goes when it is left empty. None when it fits.
rt::Task<std::optional<TransferError>> refuse_without_room(ReceiveRequest& req, const fs::path& dir,
                                                           TransferJournal& journal,
                                                           std::optional<JournalClaim>& claim) {
  auto measuring = rt::run_blocking(req.workers, [dir, download = req.folders.download_dir, j = &journal] {
    return lacking_room(dir, download, *j);
  });
  auto measured = co_await std::move(measuring);
  if (!measured || !*measured) co_return std::nullopt;
  const TransferError e = TransferError::not_enough_space((*measured)->needed, (*measured)->available);
  auto dropping = rt::run_blocking(req.workers, [dir, j = &journal] { return drop_partial_data(dir, *j); });
  (void)co_await std::move(dropping);
  claim.reset();
  auto pruning = rt::run_blocking(
      req.workers, [peer_dir = dir.parent_path()] { active_journal_dirs().remove_if_empty_and_idle(peer_dir); });
  (void)co_await std::move(pruning);
  co_await send_error_reply(req.writer, *e.peer_code(), e.display());
  co_return e;
}

}  // namespace

TransferResult<void> validate_manifest(const TransferManifest& m, const identity::DeviceId& peer,
                                       const identity::DeviceId& local) {
  if (m.source_device != peer || m.target_device != local)
    return TransferError::invalid_manifest("device ids do not match the session");
  if (m.hash_algorithm != "blake3") return TransferError::invalid_manifest("unsupported hash " + m.hash_algorithm);
  if (m.chunk_size < kMinChunkSize || m.chunk_size > kMaxChunkSize)
    return TransferError::invalid_manifest("chunk size out of range");
  if (m.files.empty() || m.files.size() > kMaxFiles) return TransferError::invalid_manifest("file count out of range");
  std::uint64_t total = 0;
  for (const auto& f : m.files) {
    if (__builtin_add_overflow(total, f.size, &total)) return TransferError::invalid_manifest("total size mismatch");
  }
  if (total != m.total_size) return TransferError::invalid_manifest("total size mismatch");
  if (!is_transfer_id(m.transfer_id)) return TransferError::invalid_manifest("bad transfer id");
  for (const auto& f : m.files) {
    auto safe = sanitize_relative_path(f.path);
    if (!safe) return TransferError::unsafe_path(safe.error());
    if (!f.path.empty() && is_reserved_partial_name(f.path.front()))
      return TransferError::invalid_manifest("reserved name " + f.path.front());
  }
  return {};
}

namespace {

// The states of one incoming transfer, in order: checking the offer,
// preparing its journal, answering, receiving, tearing down, then recording
// a failure or finishing. Each is one function below.

// Checking: the offer's form, checked on a worker (every path of a large
// offer is), then whether a new offer fits, then whether it is wanted at
// all; nothing is on disk yet. None when it is taken.
rt::Task<std::optional<TransferError>> check_offer(ReceiveRequest& req) {
  auto validating =
      rt::run_blocking(req.workers, [manifest = req.manifest.shared(), peer = req.peer, local = req.local] {
        return validate_manifest(*manifest, peer, local);
      });
  auto validated = co_await std::move(validating);
  if (!validated) co_return TransferError::io(std::make_error_code(std::errc::operation_canceled));
  if (auto valid = std::move(*validated); !valid) {
    co_await send_error_reply(req.writer, ErrorCode::BadRequest, valid.error().display());
    co_return valid.error();
  }
  // A new offer that cannot fit is refused before anyone is asked about it.
  auto fitting = refuse_new_offer_without_room(req);
  if (auto refused = co_await std::move(fitting)) co_return *refused;
  if (req.gate) {
    auto asking = req.gate(req.manifest);
    auto verdict = co_await std::move(asking);
    if (!verdict) {
      co_await send_error_reply(req.writer, ErrorCode::Rejected, verdict.error());
      co_return TransferError::rejected(verdict.error());
    }
  }
  co_return std::nullopt;
}

struct OpenedJournal {
  std::optional<JournalClaim> claim;
  PreparedJournal prepared;
};

// Preparing: the journal folder claimed for this transfer alone, older
// partial transfers pruned, then the journal loaded, matched with the part
// files and saved.
rt::Task<TransferResult<OpenedJournal>> open_journal(ReceiveRequest& req, const fs::path& dir,
                                                     const rt::CancellationToken& token) {
  auto claiming = claim_journal_dir(dir, token);
  auto claimed = co_await std::move(claiming);
  if (!claimed) {
    auto e = TransferError::io(claimed.error());
    co_await send_error_reply(req.writer, ErrorCode::Internal, "receiver storage: " + e.display());
    co_return e;
  }
  std::optional<JournalClaim> claim(std::move(*claimed));
  auto preparing = rt::run_blocking(req.workers, [root = req.folders.partial_dir, peer = req.peer, dir,
                                                  manifest = req.manifest, folders = req.folders] {
    prune_partial_transfers(root, kPartialTransferMaxAge, CurrentTransfer{peer, dir});
    return prepare_journal(dir, manifest, folders);
  });
  auto prepared = co_await std::move(preparing);
  if (!prepared || !*prepared) {
    auto e = TransferError::io(prepared ? prepared->error() : std::make_error_code(std::errc::operation_canceled));
    co_await send_error_reply(req.writer, ErrorCode::Internal, "receiver storage: " + e.display());
    co_return e;
  }
  co_return OpenedJournal{std::move(claim), std::move(**prepared)};
}

// The extra lanes granted: none unless allowed and there are processors to spare.
struct LaneGrant {
  std::uint8_t lanes = 0;
  std::optional<LaneRegistration> registration;
};

LaneGrant grant_lanes(const ReceiveRequest& req) {
  LaneGrant grant;
  const unsigned processors = req.processors.value_or(std::thread::hardware_concurrency());
  if (req.extra_lanes_allowed && processors >= 2) {
    const auto n = static_cast<std::uint8_t>(std::min<unsigned>(processors, kMaxLanes));
    grant.registration = register_lane_queue(LaneKey{req.peer, req.manifest->transfer_id}, n);
    if (grant.registration) grant.lanes = n;
  }
  return grant;
}

// Answering: what is here already, and how to send the rest.
rt::Task<TransferResult<void>> send_accept(session::SessionStreamWriter& writer, const TransferJournal& journal,
                                           std::uint8_t lanes) {
  FileAccept accept;
  accept.resume = journal.chunks_done;
  accept.small_files = true;
  accept.batch = true;
  accept.lanes = lanes;
  accept.codecs = {std::string(kZstdCodecName)};
  auto sent = co_await writer.send(MessageType::FileAccept, accept);
  if (!sent) co_return TransferError::session(sent.error());
  auto flushed = co_await writer.flush();
  if (!flushed) co_return TransferError::session(flushed.error());
  co_return TransferResult<void>();
}

// The receive loop's state, its disk writer started and the main stream's
// reader running; gives the disk writer, stopped at teardown.
DiskWriter start_receiving(ReceiveState& state, ReceiveRequest& req, const rt::Executor& ex, PreparedJournal& journal,
                           const fs::path& dir, std::uint64_t resumed, LaneGrant& grant,
                           const rt::CancellationToken& token) {
  state.ex = ex;
  state.main = &req.writer;
  state.manifest = req.manifest;
  state.chunk_size = req.manifest->chunk_size;
  state.journal = std::move(journal.journal);
  state.journal_dir = dir;
  state.files = build_inbound_file_states(*state.manifest, state.journal.chunks_done);
  state.placer = std::make_shared<FilePlacer>(
      state.manifest.shared(),
      PlacementFolders{req.folders.download_dir, req.folders.partial_dir, journal.canonical_partial_dir, dir});
  state.progress.emplace(req.progress, *state.manifest, true, req.peer);
  state.progress->files_done = state.journal.committed.size();
  state.progress->bytes_done = resumed;
  state.progress->resumed_from = resumed;
  auto [frame_tx, frame_rx] = rt::channel<InboundFrames>(kFrameCapacity);
  auto [reply_tx, reply_rx] = rt::unbounded_channel<DiskReply>();
  state.frames = std::move(frame_rx);
  state.disk_replies = std::move(reply_rx);
  state.frame_sender = frame_tx;
  DiskWriter disk = start_disk_writer(ex, req.workers, std::move(reply_tx), kDiskCommandCapacity);
  state.disk = std::move(disk.commands);
  auto main_source = std::make_shared<session::SessionStreamReader>(std::move(req.reader));
  state.lane_sources.push_back(main_source);
  state.lane_readers.spawn(ex, read_lane(std::move(main_source), 0, state.manifest, std::move(frame_tx), req.workers));
  state.new_lanes = std::move(grant.registration);
  state.lane_limit = grant.lanes;
  state.cancel = token;
  return disk;
}

// Tearing down, in this order whatever the outcome: the lane readers, then
// the disk writer, whose last replies count, then the lanes' ends.
rt::Task<void> tear_down(ReceiveState& state, DiskWriter& disk, TransferResult<void>& outcome) {
  state.lane_readers.abort_all();
  co_await state.lane_readers.join_all();
  state.disk.reset();
  co_await disk.stop();
  // The writer closes its command channel before its failure reply is out,
  // so the loop may have stopped on the closed channel alone: the writer's
  // own error (a full disk, say) is what the user and the sender are told.
  const std::string writer_stopped = TransferError::io(disk_error(DiskErrc::writer_stopped)).display();
  auto take_durable = [&state, &outcome, &writer_stopped](DiskReply& reply) {
    if (reply.kind == DiskReply::Kind::Failed && !outcome && outcome.error().display() == writer_stopped &&
        reply.error != disk_error(DiskErrc::writer_stopped))
      outcome = TransferError::io(reply.error);
    if (reply.kind != DiskReply::Kind::Durable) return;
    for (const auto& [file, count] : reply.durable) {
      if (file >= state.journal.chunks_done.size() || state.journal.committed.contains(file)) continue;
      state.journal.chunks_done[file] = std::max(state.journal.chunks_done[file], count);
    }
  };
  for (auto left = state.disk_replies.take(); left; left = state.disk_replies.take()) take_durable(*left);
  for (auto& lane : state.lane_senders) {
    auto ended = co_await lane.write_end();
    (void)ended;
  }
  state.new_lanes.reset();
}

// Recording a failure: the sender is told, what was finished is recorded.
rt::Task<void> record_failure(ReceiveRequest& req, ReceiveState& state, const fs::path& dir, const TransferError& e) {
  if (auto code = e.peer_code()) co_await send_error_reply(req.writer, *code, e.display());
  auto in_flight = co_await finish_commit_in_flight(&state);
  (void)in_flight;
  co_await collect_batch_writers(&state);
  auto committing = flush_pending_commits(req.workers, dir, state.pending_commits);
  auto committed = co_await std::move(committing);
  (void)committed;
  // A full disk keeps no part files: they would hold the space it lacks.
  auto saving =
      rt::run_blocking(req.workers, [dir, j = std::move(state.journal), full = e.is_out_of_space()]() mutable {
        return full ? drop_partial_data(dir, j) : save_journal(dir, j);
      });
  auto saved = co_await std::move(saving);
  (void)saved;
}

// Finishing: the summary, then the journal folder removed and let go of.
rt::Task<TransferSummary> finish(ReceiveRequest& req, ReceiveState& state, const fs::path& dir,
                                 std::optional<JournalClaim>& claim, std::uint64_t resumed, rt::Instant started) {
  TransferSummary summary;
  summary.transfer_id = req.manifest->transfer_id;
  summary.files = req.manifest->files.size();
  summary.bytes = req.manifest->total_size;
  summary.resumed_bytes = resumed;
  summary.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(rt::clock().now() - started).count());
  PathList::Builder saved;
  std::size_t name_bytes = 0;
  state.journal.committed.for_each([&name_bytes](std::uint32_t, std::string_view name) { name_bytes += name.size(); });
  saved.reserve(state.journal.committed.size(), name_bytes);
  state.journal.committed.for_each([&saved](std::uint32_t, std::string_view name) { saved.add(name); });
  summary.saved_paths = std::move(saved).done();
  summary.renamed = renamed_files(req.manifest, state.journal.committed, req.folders.download_dir);
  auto removing = rt::run_blocking(req.workers, [dir] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
  auto removed = co_await std::move(removing);
  (void)removed;
  // The peer's folder goes only when empty and no running transfer is
  // inside it, which this one no longer is.
  claim.reset();
  auto pruning = rt::run_blocking(
      req.workers, [peer_dir = dir.parent_path()] { active_journal_dirs().remove_if_empty_and_idle(peer_dir); });
  auto pruned = co_await std::move(pruning);
  (void)pruned;
  co_return summary;
}

}  // namespace

rt::Task<TransferResult<TransferSummary>> receive_files(ReceiveRequest req) {
  const rt::Instant started = rt::clock().now();
  auto ex = co_await boost::asio::this_coro::executor;
  const rt::HeapChurn churn(ex, req.workers);

  auto checking = check_offer(req);
  if (auto refused = co_await std::move(checking)) co_return *refused;

  const fs::path dir = journal_dir(req.folders.partial_dir, req.peer, req.manifest->transfer_id);
  const rt::CancellationToken token = req.cancel.child();
  auto opening = open_journal(req, dir, token);
  auto opened = co_await std::move(opening);
  if (!opened) co_return opened.error();
  std::optional<JournalClaim> claim(std::move(opened->claim));
  PreparedJournal journal = std::move(opened->prepared);
  // What this attempt need not receive again.
  const std::uint64_t resumed = resumed_bytes(journal.journal);
  // Whether the rest fits, before the sender is told to go on.
  auto measuring = refuse_without_room(req, dir, journal.journal, claim);
  if (auto refused = co_await std::move(measuring)) co_return *refused;

  LaneGrant grant = grant_lanes(req);
  auto answering = send_accept(req.writer, journal.journal, grant.lanes);
  if (auto answered = co_await std::move(answering); !answered) co_return answered.error();

  ReceiveState state(req.workers);
  DiskWriter disk = start_receiving(state, req, ex, journal, dir, resumed, grant, token);
  auto looping = receive_loop(&state);
  TransferResult<void> outcome = co_await std::move(looping);

  auto tearing_down = tear_down(state, disk, outcome);
  co_await std::move(tearing_down);
  if (!outcome) {
    TransferError e = outcome.error();
    auto recording = record_failure(req, state, dir, e);
    co_await std::move(recording);
    co_return e;
  }
  auto finishing = finish(req, state, dir, claim, resumed, started);
  co_return co_await std::move(finishing);
}

}  // namespace vhb::transfer
