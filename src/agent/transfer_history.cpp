/*
 * Keeps the finished transfers in memory and mirrors them to one JSON file. A change takes the
 * writer lock, edits a copy of the state and passes it to `commit`, which writes it on the serial
 * lane and makes it current. Listings read the current state directly, without the lock. A
 * received transfer first lives in the in-flight table, fed by progress reports; its end takes the
 * entry out, builds a record and goes through the same `record` path as others. Work that touches
 * the disk is given copies and runs on the worker pool.
 */
#include "agent/transfer_history.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <random>
#include <system_error>
#include <utility>

#include "agent/pushes.hpp"
#include "codec/api.hpp"
#include "codec/text.hpp"
#include "log/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"
#include "platform/path_within.hpp"
#include "rt/clock.hpp"
#include "rt/network_thread.hpp"

namespace vhb::agent {

namespace fs = std::filesystem;
using transfer::HistoryFile;
using transfer::TransferRecord;

// Each save writes every record; each record's text is made once, when it comes in.
struct HeldHistoryRecord : TransferRecord {
  // The base is initialised before `json`, so the record is complete when it is serialised.
  // Holders keep it as const, so the text cannot fall out of step with the fields.
  explicit HeldHistoryRecord(TransferRecord r)
      : TransferRecord(std::move(r)), json(codec::to_json<TransferRecord>(*this)) {}
  std::string json;
};

namespace {

using Shared = std::shared_ptr<const HeldHistoryRecord>;

void prune(std::deque<Shared>& records, std::uint64_t now) {
  // The subtraction is unsigned, so a clock below the maximum age gives 0 and drops nothing by
  // age. With now = 20,000,000 the cutoff is 4,448,000, and a record finished exactly then stays.
  const std::uint64_t cutoff = now > kHistoryMaxAgeSecs ? now - kHistoryMaxAgeSecs : 0;
  std::erase_if(records, [&](const Shared& r) { return r->finished_at < cutoff; });
  // Cuts from the back, where the oldest records are because `record` inserts at the front. It
  // only ever shrinks, so no null pointer is added.
  if (records.size() > kHistoryMaxRecords) records.resize(kHistoryMaxRecords);
}

std::string file_text(bool enabled, const std::deque<Shared>& records) {
  std::string out = enabled ? R"({"enabled":true,"entries":[)" : R"({"enabled":false,"entries":[)";
  bool first = true;
  // The 2 is for the closing "]}", and each record adds one for its comma. Two records of 300
  // bytes reserve 27 + 2 + 602 = 631 bytes for a text of 630.
  std::size_t size = out.size() + 2;
  for (const auto& r : records) size += r->json.size() + 1;
  out.reserve(size);
  for (const auto& r : records) {
    if (!first) out += ',';
    first = false;
    out += r->json;
  }
  out += "]}";
  return out;
}

// The terms of a query: split at Unicode white space, each lower-cased.
std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::string current;
  for (char32_t cp : codec::decode_utf8(query)) {
    if (codec::is_white_space(cp)) {
      // Runs of white space and leading blanks give no empty terms: "  Foo  bar" becomes "foo" and
      // "bar".
      if (!current.empty()) terms.push_back(codec::to_lowercase(current));
      current.clear();
    } else {
      codec::append_utf8(current, cp);
    }
  }
  // The last term has no white space after it to end it in the loop.
  if (!current.empty()) terms.push_back(codec::to_lowercase(current));
  return terms;
}

// One lower-cased text per record: the peer name, then a line for each file with its name and
// path. Terms hold no white space, so a match cannot run from one field into the next.
std::string search_text(const TransferRecord& r) {
  std::string text = codec::to_lowercase(r.peer_name);
  for (const auto& f : r.files) {
    text += '\n';
    text += codec::to_lowercase(f.name + " " + f.path);
  }
  return text;
}

bool matches(const TransferRecord& r, const HistoryQuery& q, const std::vector<std::string>& terms) {
  if (q.device && r.peer != *q.device) return false;
  if (q.direction && r.direction != *q.direction) return false;
  if (q.status && r.status != *q.status) return false;
  if (q.since && r.finished_at < *q.since) return false;
  if (q.until && r.finished_at > *q.until) return false;
  // The search text is built only for records that passed the cheaper filters. A query of white
  // space alone has no terms and filters nothing.
  if (terms.empty()) return true;
  const std::string text = search_text(r);
  // Terms may match in different fields: "alpha report" finds a transfer with the device alpha
  // that holds report.pdf.
  return std::ranges::all_of(terms, [&](const std::string& t) { return text.find(t) != std::string::npos; });
}

std::uint64_t folder_size(const fs::path& root) {
  std::uint64_t total = 0;
  std::size_t visited = 0;
  // An explicit stack instead of recursion, so deep trees cannot exhaust the call stack. `visited`
  // counts across all folders; at the limit the total so far is returned, which may be too small.
  std::vector<fs::path> folders{root};
  while (!folders.empty() && visited < kFolderWalkLimit) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;  // a folder that cannot be listed is skipped
    // When `increment` fails the iterator becomes the end iterator, so the loop leaves that folder
    // and goes on with the next one on the stack.
    for (; it != fs::directory_iterator() && visited < kFolderWalkLimit; it.increment(ec)) {
      ++visited;
      // Looks at the entry itself and not at a link's target, so links cannot lead the walk out of
      // the folder or round in a circle.
      const auto status = it->symlink_status(ec);
      if (ec) continue;
      if (fs::is_regular_file(status)) {
        const auto size = it->file_size(ec);
        if (!ec) total += size;
      } else if (fs::is_directory(status)) {
        folders.push_back(it->path());
      }
    }
  }
  return total;
}

// Paths compared after both are made canonical; none when that fails.
std::optional<fs::path> canonical_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::error_code ec;
  // `canonical` needs the path to exist, so a file deleted since its transfer gives none.
  auto p = fs::canonical(fs::path(text), ec);
  if (ec) return std::nullopt;
  return p;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

// `lane_` is made from `workers_`, so `workers_` must stay declared before it in the class.
// Records are taken in the order given, which must be newest first. Pruning here changes memory
// only; the file follows at the next save.
TransferHistory::TransferHistory(fs::path file, bool enabled, std::vector<TransferRecord> records,
                                 rt::WorkerPool workers)
    : file_(std::move(file)), workers_(std::move(workers)), lane_(workers_.lane()) {
  state_.enabled = enabled;
  for (auto& r : records) state_.records.push_back(std::make_shared<const HeldHistoryRecord>(std::move(r)));
  prune(state_.records, rt::unix_time_s());
}

std::shared_ptr<TransferHistory> TransferHistory::load(const fs::path& data_dir, rt::WorkerPool workers) {
  const fs::path file = data_dir / kHistoryFileName;
  auto contents = platform::read_file_contents(file);
  if (!contents) return std::make_shared<TransferHistory>(file, true, std::vector<TransferRecord>{}, workers);
  auto stored = codec::from_json<StoredHistory>(*contents);
  if (!stored) {
    VHB_LOG_WARN(kLogTarget, "transfer history unreadable; starting empty",
                 log::field("error", stored.error().display()));
    std::error_code ignored;
    // Later saves write to `file`, so the unreadable text survives only under the backup name. A
    // failed rename does not stop the start.
    fs::rename(file, data_dir / kHistoryBackupName, ignored);
    return std::make_shared<TransferHistory>(file, true, std::vector<TransferRecord>{}, workers);
  }
  return std::make_shared<TransferHistory>(file, stored->enabled, std::move(stored->entries), workers);
}

// Copies the pointers, not the records, so an old and a new state share their records cheaply.
TransferHistory::State TransferHistory::snapshot() const { return state_; }

bool TransferHistory::is_enabled() const { return state_.enabled; }

std::size_t TransferHistory::len() const { return state_.records.size(); }

std::vector<TransferRecord> TransferHistory::query(const HistoryQuery& q) const {
  const auto terms = q.query ? query_terms(*q.query) : std::vector<std::string>{};
  const std::uint64_t limit = std::min<std::uint64_t>(q.limit.value_or(kHistoryMaxRecords), kHistoryMaxRecords);
  std::vector<TransferRecord> out;
  // Needed because the loop tests the size after adding: with a limit of 0 it would never equal
  // the limit and every match would be returned.
  if (limit == 0) return out;
  for (const auto& r : state_.records) {
    if (!matches(*r, q, terms)) continue;
    out.push_back(*r);
    // Records are newest first, so stopping here keeps the newest matches.
    if (out.size() == limit) break;
  }
  return out;
}

std::optional<TransferRecord> TransferHistory::get(std::string_view id) const {
  for (const auto& r : state_.records) {
    if (r->id == id) return *r;
  }
  return std::nullopt;
}

// The caller must hold `writer_` from its snapshot until this returns; otherwise two changes could
// start from the same state and the later swap would lose the earlier one.
rt::Task<HistoryResult<void>> TransferHistory::commit(State next, bool keep_on_failure) {
  // The job captures its own copies, so the worker never touches `state_`, and `next` can be moved
  // from afterwards. An empty string from it means the save succeeded.
  auto writing = rt::run_blocking(lane_, [file = file_, enabled = next.enabled, records = next.records] {
    const std::string text = file_text(enabled, records);
    auto written = platform::atomic_write(file, codec::as_bytes(text));
    return written ? std::string() : error_text(written.error());
  });
  // A change kept whatever the disk says is seen at once: a list asked for
  // while a slow disk still writes it (the history page reloads shortly
  // after a transfer ends) must already hold the new record.
  if (keep_on_failure) state_ = std::move(next);
  auto written = co_await std::move(writing);
  std::string failure;
  // No result means that the job did not run to its end, as at shutdown. This counts as a failed
  // save too.
  if (!written) {
    failure = written.error() == rt::BlockingError::stopped ? "the agent is shutting down" : "cancelled";
  } else {
    failure = std::move(*written);
  }
  if (failure.empty() && !keep_on_failure) {
    state_ = std::move(next);
  }
  if (!failure.empty()) co_return HistoryResult<void>(boost::system::in_place_error, std::move(failure));
  co_return HistoryResult<void>();
}

rt::Task<void> TransferHistory::record(TransferRecord record) {
  auto guard = co_await writer_.lock();
  State next = snapshot();
  // Checked under the lock, so a record that waited behind a switch-off is dropped.
  if (!next.enabled) co_return;
  // Cut before the JSON text is made below. `file_count` keeps the number it came with, so it can
  // exceed the files listed.
  if (record.files.size() > transfer::kHistoryFilesPerRecord) record.files.resize(transfer::kHistoryFilesPerRecord);
  std::erase_if(next.records, [&](const Shared& r) { return r->id == record.id; });
  next.records.push_front(std::make_shared<const HeldHistoryRecord>(std::move(record)));
  prune(next.records, rt::unix_time_s());
  auto saving = commit(std::move(next), true);
  auto saved = co_await std::move(saving);
  if (!saved) VHB_LOG_WARN(kLogTarget, "could not save transfer history", log::field("error", saved.error()));
}

rt::Task<HistoryResult<bool>> TransferHistory::set_enabled(bool enabled) {
  auto guard = co_await writer_.lock();
  State next = snapshot();
  next.enabled = enabled;
  if (!enabled) next.records.clear();
  auto saving = commit(std::move(next), false);
  auto saved = co_await std::move(saving);
  if (!saved) co_return HistoryResult<bool>(boost::system::in_place_error, saved.error());
  // Reached only after the save succeeded; a failed switch-off leaves the in-flight table as it
  // was.
  if (!enabled) {
    in_flight_.clear();
  }
  co_return enabled;
}

rt::Task<HistoryResult<std::size_t>> TransferHistory::remove(std::vector<std::string> ids) {
  auto guard = co_await writer_.lock();
  State next = snapshot();
  // Counts records, not ids: unknown or repeated ids add nothing.
  const std::size_t removed =
      std::erase_if(next.records, [&](const Shared& r) { return std::ranges::find(ids, r->id) != ids.end(); });
  if (removed == 0) co_return std::size_t{0};
  auto saving = commit(std::move(next), false);
  auto saved = co_await std::move(saving);
  if (!saved) co_return HistoryResult<std::size_t>(boost::system::in_place_error, saved.error());
  co_return removed;
}

rt::Task<HistoryResult<std::size_t>> TransferHistory::clear() {
  auto guard = co_await writer_.lock();
  State next = snapshot();
  // Counted before the copy is emptied and handed to `commit`.
  const std::size_t removed = next.records.size();
  next.records.clear();
  auto saving = commit(std::move(next), false);
  auto saved = co_await std::move(saving);
  if (!saved) co_return HistoryResult<std::size_t>(boost::system::in_place_error, saved.error());
  co_return removed;
}

rt::Task<bool> TransferHistory::has_path(std::string path) {
  std::vector<std::string> recorded;
  for (const auto& r : state_.records) {
    for (const auto& f : r->files) {
      // Failed receives list a file without a path; there is nothing to resolve for those.
      if (!f.path.empty()) recorded.push_back(f.path);
    }
  }
  // Resolved on the pool: every recorded path is a look at the disk.
  auto resolving = rt::run_blocking(workers_, [path = std::move(path), recorded = std::move(recorded)] {
    const auto wanted = canonical_of(path);
    // Without this return, an unresolvable path would equal any recorded file that is gone too,
    // since two empty optionals compare equal.
    if (!wanted) return false;
    return std::ranges::any_of(recorded, [&](const std::string& p) { return canonical_of(p) == wanted; });
  });
  auto found = co_await std::move(resolving);
  co_return found&&* found;
}

void TransferHistory::note_progress(const std::string& transfer_id, const std::string& current_file,
                                    const identity::DeviceId& peer, std::uint64_t files_total,
                                    std::uint64_t bytes_total) {
  auto [it, inserted] = in_flight_.try_emplace(transfer_id);
  // The peer and start time come from the first report and stay; later reports update only the
  // file name and the totals.
  if (inserted) {
    it->second.peer = peer;
    it->second.started_at = rt::unix_time_s();
  }
  // A report without a name keeps the last one known, which a failure record will then list.
  if (!current_file.empty()) it->second.current_file = current_file;
  it->second.files_total = files_total;
  it->second.bytes_total = bytes_total;
}

rt::Task<void> TransferHistory::record_received(identity::DeviceId peer, std::string peer_name,
                                                transfer::TransferSummary summary, fs::path download_dir) {
  std::optional<std::uint64_t> started;
  // Takes the entry out of the table and reads its start time in one step; without an entry
  // `started` stays empty.
  if (auto node = in_flight_.extract(summary.transfer_id)) started = node.mapped().started_at;
  const std::uint64_t now = rt::unix_time_s();
  TransferRecord r;
  r.id = new_history_id();
  r.transfer_id = summary.transfer_id;
  r.direction = transfer::TransferDirection::receive;
  r.status = transfer::TransferStatus::done;
  r.peer = peer;
  r.peer_name = std::move(peer_name);
  r.file_count = summary.files;
  r.bytes = summary.bytes;
  r.resumed_bytes = summary.resumed_bytes;
  const std::uint64_t elapsed_s = summary.elapsed_ms / 1000;
  // Without a progress report the start is worked out from the duration: 95,500 ms is 95 s, so an
  // end at 1,000,000 gives 999,905. The guard keeps the unsigned result from wrapping.
  r.started_at = started ? *started : (now > elapsed_s ? now - elapsed_s : 0);
  r.finished_at = now;
  // Sizes come from the disk: walked on the pool.
  auto describing = rt::run_blocking(workers_, [paths = std::move(summary.saved_paths), dir = std::move(download_dir),
                                                renamed = std::move(summary.renamed)] {
    std::map<std::string, std::string> sent_as;
    for (const auto& r : renamed) sent_as.emplace(r.saved_as, r.name);
    std::vector<HistoryFile> files;
    for (std::string_view p : paths) {
      HistoryFile entry = received_file_entry(fs::path(p), dir);
      // The lookup uses the entry's name as listed, a path below the download folder where it lies
      // there, so `saved_as` must have the same form to match.
      if (const auto it = sent_as.find(entry.name); it != sent_as.end()) entry.sent_as = it->second;
      files.push_back(std::move(entry));
    }
    return files;
  });
  auto files = co_await std::move(describing);
  // If the pool did not run the job, the transfer is still recorded, without its file list.
  if (files) r.files = std::move(*files);
  auto recording = record(std::move(r));
  co_await std::move(recording);
}

rt::Task<void> TransferHistory::record_received_failure(identity::DeviceId peer, std::string peer_name,
                                                        std::string error, std::optional<std::string> transfer_id,
                                                        std::optional<std::uint64_t> bytes_done) {
  // Holds the entry moved out of the table, so the table no longer lists the transfer once it is
  // recorded as failed.
  std::optional<std::pair<std::string, InFlightTransfer>> chosen;
  if (transfer_id) {
    auto it = in_flight_.find(*transfer_id);
    // Another device's transfer of the same id is not this failure.
    if (it != in_flight_.end() && it->second.peer == peer) {
      chosen.emplace(it->first, std::move(it->second));
      in_flight_.erase(it);
    }
  }
  const std::uint64_t now = rt::unix_time_s();
  TransferRecord r;
  r.id = new_history_id();
  r.direction = transfer::TransferDirection::receive;
  r.status = transfer::TransferStatus::failed;
  r.error = std::move(error);
  r.peer = peer;
  r.peer_name = std::move(peer_name);
  if (chosen) {
    const auto& [id, entry] = *chosen;
    r.transfer_id = id;
    // Only the file last reported is known, so it is listed with no path and size 0.
    if (!entry.current_file.empty()) r.files.push_back(HistoryFile{.name = entry.current_file, .path = {}, .size = 0});
    r.file_count = entry.files_total;
    r.bytes = entry.bytes_total;
    r.started_at = entry.started_at;
  } else {
    // No matching entry: the given id is still kept, and the start equals the end because no
    // earlier time is known.
    r.transfer_id = transfer_id.value_or(std::string());
    r.started_at = now;
  }
  r.finished_at = now;
  r.bytes_done = bytes_done;
  auto recording = record(std::move(r));
  co_await std::move(recording);
}

std::map<std::string, InFlightTransfer> TransferHistory::in_flight() const { return in_flight_; }

std::string new_history_id() {
  // One generator per thread, so no lock is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Padded with zeros to a fixed length: the value 255 gives "h-00000000000000ff".
  return fmt::format("h-{:016x}", generator());
}

HistoryFile history_file_entry(const fs::path& path, std::source_location caller) {
  rt::forbid_on_network_thread("agent::history_file_entry", caller);
  HistoryFile entry;
  const fs::path name = path.filename();
  // A path ending in a slash has no last component, so the whole path serves as the name.
  entry.name = codec::utf8_lossy(name.empty() ? path.string() : name.string());
  entry.path = codec::utf8_lossy(path.string());
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // A path that cannot be examined still gets an entry, with its name and path but no size set.
  if (ec) return entry;
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    if (!ec) entry.size = size;
  } else if (fs::is_directory(status)) {
    entry.size = folder_size(path);
  }
  return entry;
}

HistoryFile received_file_entry(const fs::path& path, const fs::path& download_dir, std::source_location caller) {
  HistoryFile entry = history_file_entry(path, caller);
  if (download_dir.empty() || !platform::path_is_within(path, download_dir)) return entry;
  const fs::path below = path.lexically_relative(download_dir);
  // The relation is worked out on the text of the paths alone, so it can be empty or climb out
  // with ".." even after the check above. The last component then stays as the name.
  if (!below.empty() && *below.begin() != "..") entry.name = codec::utf8_lossy(below.generic_string());
  return entry;
}

}  // namespace vhb::agent
