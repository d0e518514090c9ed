/*
 * Records the progress of an incoming transfer on disk and reads it back to resume. load_journal
 * starts from a fresh journal and fills in the stored chunk counts, then the commit lines, then
 * the placing lines; all of them name a file by its index in the manifest, so the stored manifest
 * must match the offer first. Writing goes the other way: append_placing_lines before a move,
 * write_commit_batch to flush the files and log them, save_journal for the counts. The file
 * functions block, and flush_pending_commits runs the batch on a worker pool.
 */
#include "transfer/transfer_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <thread>

#include "codec/api.hpp"
#include "codec/path.hpp"
#include "codec/text.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_contents.hpp"
#include "platform/file_sync.hpp"
#include "platform/path_within.hpp"
#include "platform/unique_fd.hpp"
#include "rt/clock.hpp"
#include "rt/sleep.hpp"
#include "transfer/disk_writer.hpp"
#include "transfer/partial_transfers.hpp"

namespace vhb::transfer {

namespace fs = std::filesystem;

namespace {

struct CommitLine {
  std::uint32_t f = 0;
  fs::path p{};
};

constexpr auto codec_record(codec::tag<CommitLine>) {
  return codec::record<CommitLine>("CommitLine", codec::field("f", &CommitLine::f), codec::field("p", &CommitLine::p));
}

// The hash as lower-case hexadecimal text.
struct PlacingLine {
  std::uint32_t f = 0;
  fs::path p{};
  std::string h{};
};

constexpr auto codec_record(codec::tag<PlacingLine>) {
  return codec::record<PlacingLine>("PlacingLine", codec::field("f", &PlacingLine::f),
                                    codec::field("p", &PlacingLine::p), codec::field("h", &PlacingLine::h));
}

// Two digits make one byte, the high half first: "a3" gives 10 * 16 + 3 = 163. The length check
// comes first and keeps both indexes inside the text.
std::optional<crypto::Blake3Digest> digest_from_hex(std::string_view text) {
  crypto::Blake3Digest out{};
  if (text.size() != 2 * out.size()) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = codec::hex_digit_value(text[2 * i]);
    const int lo = codec::hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// The state file's map has file numbers as keys, written as decimal text,
// which the generic map (text keys, a repeated key kept) cannot say: a key
// that is not a number, or one given twice, makes the file unusable.
struct PartialMapCodec {
  using Map = std::map<std::uint32_t, std::uint64_t>;
  static void write(codec::ValueWriter& w, const Map& m) {
    w.begin_map(m.size());
    for (const auto& [k, v] : m) {
      w.key(std::to_string(k));
      w.uint(v);
    }
    w.end_map();
  }
  static codec::Result<void> read(codec::ValueReader& r, Map& out) {
    auto head = r.next();
    if (!head) return head.error();
    if (head->kind != codec::ItemKind::map) return r.wrong_type(*head, codec::Expect::map);
    out.clear();
    for (;;) {
      auto more = r.has_next();
      if (!more) return more.error();
      if (!*more) return {};
      auto key = r.next();
      if (!key) return key.error();
      if (key->kind != codec::ItemKind::text) return r.wrong_type(*key, codec::Expect::string);
      std::uint32_t index = 0;
      const std::string_view text = key->str;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
      // The whole key must be one number that fits 32 bits: "12x" leaves `end` short of the text,
      // and "4294967296" is out of range.
      if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || text.front() == '+')
        return codec::invalid_value(text, "a file number");
      std::uint64_t count = 0;
      if (auto res = codec::Codec<std::uint64_t>::read(r, count); !res) return res;
      // Repeats are found by number, not by spelling, so "7" and "07" clash.
      if (!out.emplace(index, count).second) return codec::duplicate_field(text);
    }
  }
};

struct JournalState {
  std::map<std::uint32_t, std::uint64_t> partial{};
};

constexpr auto codec_record(codec::tag<JournalState>) {
  return codec::record<JournalState>("JournalState", codec::field<PartialMapCodec>("partial", &JournalState::partial));
}

std::atomic<std::uint64_t> temp_counter{0};

// The process id keeps the names of two processes apart, the counter those of two writes in one
// process: state.json.4321-0.tmp, then state.json.4321-1.tmp.
fs::path temp_name(const fs::path& dir, std::string_view target) {
  const std::uint64_t n = temp_counter.fetch_add(1);
  return dir / (std::string(target) + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp");
}

// Must run right after the failed call, before another one changes errno.
std::error_code journal_errno() { return {errno, std::generic_category()}; }

std::error_code write_new_file(const fs::path& path, std::string_view bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.open()) return journal_errno();
  return platform::write_all(fd.get(), bytes);
}

// Compares by position, so the same files in another order do not match: chunk counts and log
// lines refer to files by index.
bool same_files(const TransferManifest& stored, const TransferManifest& offered) {
  if (stored.files.size() != offered.files.size()) return false;
  for (std::size_t i = 0; i < stored.files.size(); ++i) {
    const auto& a = stored.files[i];
    const auto& b = offered.files[i];
    if (a.size != b.size || a.path != b.path || a.modified != b.modified) return false;
  }
  return stored.chunk_size == offered.chunk_size && stored.source_device == offered.source_device;
}

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": one carriage
// return is dropped per line, and a final newline adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (nl == std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A commit line counts only for a regular file that lies inside the download
// folder (not the folder itself) and outside the journal.
bool acceptable_commit(const fs::path& p, const fs::path& canonical_download,
                       const std::optional<fs::path>& canonical_journal) {
  std::error_code ec;
  // Fails for a path that does not exist and resolves links, so the folder checks below see where
  // the file really lies.
  const fs::path canonical = fs::canonical(p, ec);
  if (ec) return false;
  if (!platform::path_is_within(canonical, canonical_download) || canonical == canonical_download) return false;
  if (canonical_journal && platform::path_is_within(canonical, *canonical_journal)) return false;
  // Looks at the path as recorded, so a link at that name is refused even if it leads to a regular
  // file in the download folder.
  const auto status = fs::symlink_status(p, ec);
  return !ec && fs::is_regular_file(status);
}

std::error_code append_to_log(const fs::path& dir, std::string_view bytes,
                              std::string_view name = kJournalCommitsFile) {
  const fs::path log = dir / name;
  platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.open()) return journal_errno();
  return platform::write_all(fd.get(), bytes);
}

boost::system::result<std::string, std::error_code> commit_line_text(std::uint32_t file, const fs::path& path) {
  // A path without a text form cannot be recorded; the file then fails to commit.
  if (!codec::is_valid_utf8(path.native())) return std::make_error_code(std::errc::illegal_byte_sequence);
  return codec::to_json(CommitLine{file, path}) + "\n";
}

// Whether the regular file at `path` holds `size` bytes whose BLAKE3 hash is
// `hash`; a link is not followed.
bool holds_bytes(const fs::path& path, std::uint64_t size, const crypto::Blake3Digest& hash) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  // The checks use the opened descriptor, so they concern the same file that is read below; a
  // wrong size saves hashing it.
  if (!fd.open() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != size)
    return false;
  crypto::Blake3 hasher;
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::uint64_t read_total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    read_total += static_cast<std::uint64_t>(n);
  }
  // The count is compared again because the file may have grown or shrunk since fstat.
  return read_total == size && hasher.finalize() == hash;
}

// Files moved to their name whose commit lines were not written: each counts
// once the file at its recorded destination is found to be the one received.
void find_placed_files(const fs::path& dir, const TransferManifest& offered, const fs::path& canonical_download,
                       const std::optional<fs::path>& canonical_journal, TransferJournal& journal) {
  auto log = platform::read_file_contents(dir / kJournalPlacingFile);
  if (!log || !codec::is_valid_utf8(*log)) return;
  for (const auto line : split_lines(*log)) {
    auto entry = read_placing_line(line);
    // A file that already has a commit is skipped, so the commit log wins over this one, and among
    // several placing lines of one file the first that passes the checks wins.
    if (!entry || entry->file >= offered.files.size() || journal.committed.contains(entry->file)) continue;
    if (!acceptable_commit(entry->destination, canonical_download, canonical_journal)) continue;
    if (!holds_bytes(entry->destination, offered.files[entry->file].size, entry->hash)) continue;
    journal.committed.insert_or_assign(entry->file, entry->destination);
    journal.found_in_place.emplace_back(entry->file, std::move(entry->destination));
  }
}

std::error_code sync_one(const fs::path& path) {
  // There is no O_CREAT, so a file that has gone is an error and not a new empty one; a link at
  // the name fails too.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.open()) return journal_errno();
  return platform::sync_file(fd.get(), path);
}

}  // namespace

TransferJournal fresh_journal(const SharedManifest& manifest) {
  TransferJournal j;
  j.manifest = manifest;
  // load_journal relies on this length to drop counts for files outside the manifest.
  j.chunks_done.assign(manifest->files.size(), 0);
  return j;
}

fs::path journal_dir(const fs::path& partial_root, const identity::DeviceId& peer, const std::string& transfer_id) {
  return partial_root / device_id_hex(peer) / transfer_id;
}

JournalClaim::~JournalClaim() {
  // A moved-from claim no longer holds the folder, so it is released once, by the last owner.
  if (held_) active_journal_dirs().remove(dir_);
}

rt::Task<boost::system::result<JournalClaim, std::error_code>> claim_journal_dir(fs::path dir,
                                                                                 rt::CancellationToken cancel) {
  const rt::Instant deadline = rt::clock().now() + kJournalClaimWait;
  for (;;) {
    // Tried before the deadline is looked at, so one more attempt follows the last sleep. The
    // claim object is made at once, and its destructor gives the folder back.
    if (active_journal_dirs().add_or_cancel_holder(dir, cancel)) co_return JournalClaim(std::move(dir));
    // Two transfers must never write one journal: after the wait the newer
    // offer is refused instead.
    if (rt::clock().now() >= deadline) co_return std::make_error_code(std::errc::device_or_resource_busy);
    co_await rt::sleep_for(std::chrono::milliseconds(20));
  }
}

JournalWrite prepare_journal_write(const TransferJournal& journal) {
  JournalWrite w;
  if (!journal.manifest_on_disk) w.manifest_json = codec::to_json(*journal.manifest);
  JournalState state;
  for (std::size_t i = 0; i < journal.chunks_done.size(); ++i) {
    // Committed files need no count, and a zero is implied by absence: counts 3, 0, 5 with file 2
    // committed store {"partial":{"0":3}}.
    if (journal.chunks_done[i] != 0 && !journal.committed.contains(static_cast<std::uint32_t>(i)))
      state.partial.emplace(static_cast<std::uint32_t>(i), journal.chunks_done[i]);
  }
  w.state_json = codec::to_json(state);
  return w;
}

std::error_code write_journal_files(const fs::path& dir, const JournalWrite& write) {
  if (write.manifest_json) {
    // Replaced whole and flushed: a torn copy would keep the transfer from resuming.
    const auto& text = *write.manifest_json;
    auto written = platform::atomic_write(dir / kJournalManifestFile,
                                          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return written.error();
  }
  // The temporary file is in the same folder, so the rename replaces the state file in one step
  // and a reader sees the old text or the new, not half of one.
  const fs::path temp = temp_name(dir, kJournalStateFile);
  if (auto err = write_new_file(temp, write.state_json)) return err;
  std::error_code ec;
  fs::rename(temp, dir / kJournalStateFile, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec;
  }
  return {};
}

std::error_code save_journal(const fs::path& dir, TransferJournal& journal) {
  if (auto ec = write_journal_files(dir, prepare_journal_write(journal))) return ec;
  // Set only when both files were written; after a failure the next save writes the manifest
  // again.
  journal.manifest_on_disk = true;
  return {};
}

std::optional<TransferJournal> load_journal(const fs::path& dir, const SharedManifest& offered,
                                            const fs::path& download_dir) {
  std::error_code ec;
  const fs::path canonical_download = fs::canonical(download_dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> canonical_journal;
  if (auto c = fs::canonical(dir, ec); !ec) canonical_journal = std::move(c);

  auto manifest_text = platform::read_file_contents(dir / kJournalManifestFile);
  if (!manifest_text) return std::nullopt;
  auto stored = codec::from_json<TransferManifest>(*manifest_text);
  if (!stored || !same_files(*stored, *offered)) return std::nullopt;

  TransferJournal journal = fresh_journal(offered);
  journal.manifest_on_disk = true;

  // The counts are optional: without a readable state every file keeps the zero from
  // fresh_journal. They are not compared with the part files here.
  if (auto state_text = platform::read_file_contents(dir / kJournalStateFile)) {
    if (auto state = read_journal_state(*state_text)) {
      for (const auto& [i, c] : *state)
        if (i < journal.chunks_done.size()) journal.chunks_done[i] = c;
    }
  }

  auto log = platform::read_file_contents(dir / kJournalCommitsFile);
  // One invalid byte sequence anywhere sets the whole log aside, whereas a line that does not
  // parse costs only itself.
  if (log && codec::is_valid_utf8(*log)) {
    for (const auto line : split_lines(*log)) {
      auto commit = read_commit_line(line);
      if (!commit || commit->first >= offered->files.size()) continue;
      if (!acceptable_commit(commit->second, canonical_download, canonical_journal)) continue;
      // Lines stand in the order they were appended, so a later line for the same file replaces an
      // earlier one.
      journal.committed.insert_or_assign(commit->first, std::move(commit->second));
    }
  }
  // Must follow the commit log, because it skips files already in `committed` and so avoids
  // hashing them.
  find_placed_files(dir, *offered, canonical_download, canonical_journal, journal);
  return journal;
}

// Unlike write_commit_batch this does not flush the received file; the caller must have done so,
// or the line could outlive the bytes after a power cut.
std::error_code append_commit_line(const fs::path& dir, std::uint32_t file, const fs::path& final_path) {
  auto line = commit_line_text(file, final_path);
  if (!line) return line.error();
  return append_to_log(dir, *line);
}

std::error_code append_placing_lines(const fs::path& dir, const std::vector<PlacingEntry>& entries) {
  // All lines are built before the log is opened, so one path that is not UTF-8 leaves every entry
  // unrecorded.
  std::string buffer;
  for (const auto& e : entries) {
    // A path without a text form cannot be recorded; the file then fails to commit.
    if (!codec::is_valid_utf8(e.destination.native())) return std::make_error_code(std::errc::illegal_byte_sequence);
    buffer += codec::to_json(PlacingLine{e.file, e.destination, codec::lower_hex(e.hash)}) + "\n";
  }
  if (buffer.empty()) return {};
  return append_to_log(dir, buffer, kJournalPlacingFile);
}

std::error_code sync_files_parallel(const CommitEntries& entries) {
  const std::size_t n = entries.size();
  if (n == 0) return {};
  const std::size_t workers = std::min<std::size_t>(n, 8);
  // Both divisions round up. Ten files give 8 workers, 2 files each and so only 5 slices; twenty
  // give 3 each and 7 slices, the last holding 2.
  const std::size_t per = n / workers + (n % workers != 0 ? 1 : 0);
  const std::size_t slices = n / per + (n % per != 0 ? 1 : 0);
  // One slot per thread, so no lock is needed; it is declared outside the block below so that it
  // outlives the threads.
  std::vector<std::error_code> results(slices);
  {
    std::vector<std::jthread> threads;
    threads.reserve(slices);
    for (std::size_t s = 0; s < slices; ++s) {
      threads.emplace_back([&entries, &results, s, per, n] {
        try {
          for (std::size_t i = s * per; i < std::min(n, (s + 1) * per); ++i) {
            if (auto ec = sync_one(entries[i].second)) {
              results[s] = ec;
              return;
            }
          }
        } catch (...) {
          // An exception leaving a thread would end the process, so it becomes an error code.
          results[s] = disk_error(DiskErrc::sync_thread_panicked);
        }
      });
    }
  }  // every thread joined, also on failure
  for (const auto& ec : results)
    if (ec) return ec;
  return {};
}

std::error_code write_commit_batch(const fs::path& dir, const CommitEntries& entries) {
  // The flush comes first so that a commit line does not reach the log before the bytes it vouches
  // for are on disk.
  if (auto ec = sync_files_parallel(entries)) return ec;
  std::string buffer;
  for (const auto& [file, path] : entries) {
    auto line = commit_line_text(file, path);
    if (!line) return line.error();
    buffer += *line;
  }
  if (buffer.empty()) return {};
  return append_to_log(dir, buffer);
}

rt::Task<TransferResult<void>> flush_pending_commits(rt::WorkerPool pool, fs::path dir, CommitEntries& pending) {
  if (pending.empty()) co_return TransferResult<void>();
  // Taken before the wait, so commits added meanwhile go to the next batch. After a failure the
  // taken entries are not put back.
  CommitEntries entries = std::exchange(pending, {});
  auto writing = rt::run_blocking(
      pool, [dir = std::move(dir), entries = std::move(entries)] { return write_commit_batch(dir, entries); });
  auto written = co_await std::move(writing);
  // The outer result fails when the job gave no answer; the inner code is the answer of
  // write_commit_batch.
  if (!written) co_return TransferError::protocol("commit task stopped");
  if (*written) co_return TransferError::io(*written);
  co_return TransferResult<void>();
}

boost::system::result<fs::path, UnsafePath> check_outside_partial_dir(const fs::path& partial_root,
                                                                      const std::optional<fs::path>& canonical_root,
                                                                      fs::path destination) {
  if (platform::path_is_within(destination, partial_root)) return UnsafePath::escapes();
  if (!canonical_root) return destination;
  if (!destination.has_parent_path()) return destination;
  std::error_code ec;
  // The destination itself may not exist yet, so its folder is resolved instead; this finds a link
  // that leads into the partial folder. If the folder cannot be resolved either, the name check
  // above decides.
  const fs::path parent = fs::canonical(destination.parent_path(), ec);
  if (ec) return destination;
  if (platform::path_is_within(parent, *canonical_root)) return UnsafePath::escapes();
  return destination;
}

boost::system::result<std::map<std::uint32_t, std::uint64_t>, std::string> read_journal_state(std::string_view text) {
  auto state = codec::from_json<JournalState>(text);
  if (!state) return state.error().message;
  return std::move(state->partial);
}

boost::system::result<std::pair<std::uint32_t, fs::path>, std::string> read_commit_line(std::string_view text) {
  auto line = codec::from_json<CommitLine>(text);
  if (!line) return line.error().message;
  return std::pair{line->f, std::move(line->p)};
}

boost::system::result<PlacingEntry, std::string> read_placing_line(std::string_view text) {
  auto line = codec::from_json<PlacingLine>(text);
  if (!line) return line.error().message;
  // The hash is text in the log; a line whose hash does not decode is refused here, so
  // find_placed_files skips it.
  auto hash = digest_from_hex(line->h);
  if (!hash) return std::string("invalid value: string, expected 64 hexadecimal digits");
  return PlacingEntry{line->f, std::move(line->p), *hash};
}

std::string write_journal_state(const std::map<std::uint32_t, std::uint64_t>& partial) {
  return codec::to_json(JournalState{partial});
}

}  // namespace vhb::transfer
