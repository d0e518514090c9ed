/*
 * Copies photos and other files to a peer in rounds and keeps, per sending device, an index of the
 * keys already stored so that they are not sent twice. In each round the sender offers a list of
 * items, the receiver answers with the keys it wants, and those files follow on the same stream. A
 * done message ends the exchange, and the receiver's totals come back in the acknowledgement. The
 * two sides must stay in step: each offer gets one answer, even an empty one, and each wanted key
 * is followed by one file.
 */
#include "sync/backup_exchange.hpp"

#include <algorithm>
#include <set>

#include "codec/text.hpp"
#include "platform/civil_date.hpp"
#include "platform/file_names.hpp"
#include "platform/private_dir.hpp"
#include "protocol/error_payload.hpp"
#include "protocol/message_type.hpp"
#include "session/error_reply.hpp"
#include "session/feature_stream.hpp"
#include "session/payloads.hpp"
#include "sync/file_helpers.hpp"
#include "sync/receive_claims.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;
using protocol::ErrorCode;
using protocol::MessageType;
using session::ExtendedError;
using session::ExtendedResult;
using session::SessionStream;

namespace {

// The text is taken by value so that it stays in this coroutine's frame while the reply uses a
// view of it. Whether the reply got through is not reported; callers end with their own error
// either way.
rt::Task<void> refuse_backup(SessionStream& stream, ErrorCode code, std::string message) {
  auto replying = session::reply_error(stream, code, std::string_view(message));
  co_await std::move(replying);
}

// Sorts by year and month of the modification time: a date of 2024-03-09 gives 2024/03/name. The
// fixed offsets rely on a four-digit year and a two-digit month in that layout. It looks at the
// disk, so it is called on the pool.
fs::path stored_path(const fs::path& device_folder, const BlobStart& start) {
  const std::string date = platform::format_civil_date(start.modified);
  return platform::first_free_path(device_folder / date.substr(0, 4) / date.substr(5, 2) / start.name);
}

// The file phase of one round; the index grows with each stored file.
rt::Task<ExtendedResult<void>> receive_round_files(SessionStream& stream, const std::vector<std::string>& wanted,
                                                   fs::path device_folder, BackupIndex& index, BackupResult& result,
                                                   const BackupContext& ctx) {
  // Waits for as many files as were wanted, in whatever order they come. With nothing wanted it
  // returns at once without reading, and the next message is left for the round loop.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto next = co_await stream.recv_envelope();
    if (!next) co_return ExtendedError::session(next.error());
    if (!*next) co_return ExtendedError::session(session::SessionError::closed("backup ended mid-file"));
    auto start = read_blob_start(**next);
    if (!start) co_return ExtendedError::session(start.error());
    // The key and name in this message come from the peer again and need not match what it
    // offered, so both are checked anew before the name becomes part of a path.
    const bool expected = std::find(wanted.begin(), wanted.end(), start->key) != wanted.end();
    if (!expected || !platform::is_safe_name(start->name) || ctx.check_name(start->name)) {
      co_await refuse_backup(stream, ErrorCode::BadRequest, "unexpected file");
      co_return ExtendedError::failed("unexpected file");
    }
    auto choosing = rt::run_blocking(
        ctx.pool, [device_folder, s = *start] { return stored_path(device_folder, s); }, ctx.cancel);
    auto target = co_await std::move(choosing);
    if (!target) co_return ExtendedError::failed("background task failed");
    // Key and size are copied out first, because the start message is moved into receive_blob()
    // and must not be read afterwards.
    const std::string key = start->key;
    const std::uint64_t size = start->size;
    auto receiving = receive_blob(stream, std::move(*start), *target, ctx.max_file_size, ctx.io());
    auto received = co_await std::move(receiving);
    if (!received) co_return received.error();
    // Recorded only after the file was received in full, so a file that broke off is not in the
    // index and will be wanted again next time.
    index.insert(key);
    ++result.saved;
    result.bytes += size;
  }
  co_return ExtendedResult<void>();
}

}  // namespace

// Returns the exclusive end index of each round; no items give no rounds. Neighbours with the same
// time and name are kept in one round where they fit. If the limit were 4 and items 2, 3 and 4 of
// five were twins, the cut would move from 4 back to 2, giving the ends 2 and 5. Only neighbours
// are compared, so twins must already stand side by side.
std::vector<std::size_t> backup_round_ends(const std::vector<BackupItem>& items) {
  std::vector<std::size_t> ends;
  std::size_t start = 0;
  const auto twins = [&](std::size_t a, std::size_t b) {
    return items[a].modified == items[b].modified && items[a].name == items[b].name;
  };
  while (start < items.size()) {
    std::size_t end = std::min(items.size(), start + kBackupRoundItems);
    // The last round needs no cut, and the comparison below reads items[end], which exists only
    // when more items follow.
    if (end < items.size()) {
      std::size_t cut = end;
      while (cut > start && twins(cut - 1, cut)) --cut;
      // A run of twins longer than a round cannot be kept together.
      if (cut > start) end = cut;
    }
    ends.push_back(end);
    start = end;
  }
  return ends;
}

rt::Task<ExtendedResult<BackupResult>> serve_photo_backup(SessionStream stream, identity::DeviceInfo peer,
                                                          fs::path backup_root, BackupContext ctx) {
  // One folder per sending device; the index file inside it covers that device alone.
  const fs::path device_folder = backup_root / backup_folder_name(peer);
  const fs::path index_path = device_folder / kBackupIndexFile;
  // Receivers of one device folder take turns, so each round's index write keeps every key.
  auto claiming = claim_destination(device_folder, ctx.cancel);
  // Taken before the index is loaded, since a copy read earlier could miss keys that the previous
  // holder had yet to write. The claim is a local, so it is held until this coroutine ends.
  auto claim = co_await std::move(claiming);
  if (!claim.held()) co_return ExtendedError::failed("background task failed");

  auto opening = rt::run_blocking(
      ctx.pool,
      [device_folder, index_path]() -> SyncIoResult<BackupIndex> {
        // As private as where it lies (the download folder may be in the data directory).
        if (auto e = platform::create_directories_like_parent(device_folder)) return SyncIoError{e, {}};
        return load_backup_index(index_path);
      },
      ctx.cancel);
  auto opened = co_await std::move(opening);
  // The outer result tells whether the pool job ran to its end, the inner one whether the disk
  // work succeeded.
  if (!opened) co_return ExtendedError::failed("background task failed");
  if (!*opened) co_return ExtendedError::io(opened->error().code());
  // This copy serves the whole exchange, so a key stored in one round is skipped when a later
  // round offers it again.
  BackupIndex index = std::move(**opened);

  BackupResult result;
  // A path need not be valid UTF-8, but this text is sent to the peer in the acknowledgement.
  result.folder = codec::utf8_lossy(device_folder.native());
  for (;;) {
    auto next = co_await stream.recv_envelope();
    if (!next) co_return ExtendedError::session(next.error());
    if (!*next) co_return ExtendedError::session(session::SessionError::closed("backup ended early"));
    const protocol::Envelope& envelope = **next;
    if (envelope.ty == MessageType::BackupDone) {
      auto acked = co_await stream.send(MessageType::Ack, result);
      if (!acked) co_return ExtendedError::session(acked.error());
      (void)co_await stream.close();
      co_return result;
    }
    if (envelope.ty != MessageType::BackupHave) {
      const std::string text = "unexpected " + std::string(protocol::message_kind_name(envelope.ty));
      co_await refuse_backup(stream, ErrorCode::BadRequest, text);
      co_return ExtendedError::failed(text);
    }
    auto have = session::decode_payload<BackupHave>(envelope.p);
    if (!have) co_return ExtendedError::session(have.error());
    // The same limit that backup_round_ends() keeps to on the sending side; it is checked before
    // any item is looked at.
    if (have->items.size() > kBackupRoundItems) {
      co_await refuse_backup(stream, ErrorCode::BadRequest, "too many items in one round");
      co_return ExtendedError::failed("round too large");
    }
    result.offered += have->items.size();
    BackupWant want;
    for (const auto& item : have->items) {
      // Skipped means already stored or turned down by check_name. An item with an unsafe name or
      // too large a size is neither skipped nor wanted and shows up in offered alone: of 5 offered
      // with 2 known and 1 too large, 2 are asked for and skipped is 2.
      if (index.count(item.key) != 0 || ctx.check_name(item.name)) {
        ++result.skipped;
      } else if (platform::is_safe_name(item.name) && item.size <= kMaxBlobSize) {
        want.keys.push_back(item.key);
      }
    }
    // Sent even when no key is wanted, because the sender waits for an answer after each offer.
    auto asked = co_await stream.send(MessageType::BackupWant, want);
    if (!asked) co_return ExtendedError::session(asked.error());
    auto receiving = receive_round_files(stream, want.keys, device_folder, index, result, ctx);
    auto received = co_await std::move(receiving);
    // The index is saved before the round's result is looked at, so files stored ahead of a
    // failure are remembered and not sent again. The job gets a copy of the index to work on.
    auto saving = rt::run_blocking(
        ctx.pool, [index_path, index] { return save_backup_index(index_path, index); }, ctx.cancel);
    auto saved = co_await std::move(saving);
    if (!saved) co_return ExtendedError::failed("background task failed");
    if (!*saved) co_return ExtendedError::io(saved->error().code());
    // Checked last; if saving the index failed as well, that error has already been returned
    // instead.
    if (!received) co_return received.error();
  }
}

// The sending side of serve_photo_backup(): one offer, one answer and the wanted files for each
// round, in the order of the items.
rt::Task<ExtendedResult<BackupResult>> backup_on_stream(SessionStream stream, std::vector<BackupItem> items,
                                                        BackupProgress progress, BackupContext ctx) {
  std::size_t start = 0;
  for (const std::size_t end : backup_round_ends(items)) {
    BackupHave have;
    have.items.assign(items.begin() + static_cast<std::ptrdiff_t>(start),
                      items.begin() + static_cast<std::ptrdiff_t>(end));
    auto offered = co_await stream.send(MessageType::BackupHave, have);
    if (!offered) co_return ExtendedError::session(offered.error());
    auto want = co_await stream.recv<BackupWant>(MessageType::BackupWant);
    if (!want) co_return ExtendedError::from_session_error(want.error());
    const std::set<std::string> wanted(want->keys.begin(), want->keys.end());
    // Starts again in each round, so the progress callback gets the position within the current
    // round and not within the whole backup.
    std::uint64_t done = 0;
    for (std::size_t i = start; i < end; ++i) {
      const BackupItem& item = items[i];
      if (wanted.count(item.key) == 0) continue;
      auto sending = send_blob(stream, BlobStart{item.name, item.size, item.modified, item.key}, item.path, ctx.io());
      auto sent = co_await std::move(sending);
      // The receiver counts on a file for each wanted key, so one that cannot be sent ends the
      // backup instead of being passed over.
      if (!sent) co_return sent.error();
      ++done;
      if (progress) progress(done, wanted.size());
    }
    start = end;
  }
  // Reached directly when there are no items; the receiver then answers with zero counts.
  auto finished = co_await stream.send_empty(MessageType::BackupDone);
  if (!finished) co_return ExtendedError::session(finished.error());
  auto summary = co_await stream.recv<BackupSummary>(MessageType::Ack);
  if (!summary) co_return ExtendedError::from_session_error(summary.error());
  (void)co_await stream.close();
  // The totals are the receiver's own count, taken from its acknowledgement, and the folder is the
  // one on its side.
  co_return BackupResult{summary->offered, summary->saved, summary->skipped, summary->bytes,
                         std::move(summary->folder)};
}

// Gives up the session to open a stream for the photo backup capability, then runs the whole
// exchange on it.
rt::Task<ExtendedResult<BackupResult>> backup_session(session::Session session, std::vector<BackupItem> items,
                                                      BackupProgress progress, BackupContext ctx) {
  auto opening = session::open_feature_stream(std::move(session), protocol::Capability::PhotoBackup);
  auto opened = co_await std::move(opening);
  if (!opened) co_return ExtendedError::from_session_error(opened.error());
  auto running = backup_on_stream(std::move(*opened), std::move(items), std::move(progress), std::move(ctx));
  co_return co_await std::move(running);
}

}  // namespace vhb::sync
