#pragma once
// The journal that makes an incoming transfer resumable, one folder per
// transfer below the partial-transfers folder:
//   <root>/<peer id in hex>/<transfer id>/
//     manifest.json  the offer, checked against the next offer of that id
//     state.json     {"partial": {"<file>": <leading chunks durable>}}
//     commits.log    one {"f":<file>,"p":"<final path>"} per line, appended
//     placing.log    one {"f":<file>,"p":"<destination>","h":"<hash>"} per
//                    line, appended before the file is moved to its name
//     <file>.part    the bytes received so far
// Only the received files are flushed to stable storage before their commit
// lines; the state file is rewritten without a flush, as it is only a hint
// that the part files' lengths check. A receiver stopped between moving a file
// to its name and writing its commit line finds it again through its placing
// line: the file at that name counts when its bytes have the recorded hash.
#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "crypto/blake3.hpp"
#include "identity/device_id.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "transfer/committed_files.hpp"
#include "transfer/transfer_error.hpp"
#include "transfer/transfer_manifest.hpp"

namespace vhb::transfer {

inline constexpr std::string_view kJournalManifestFile = "manifest.json";
inline constexpr std::string_view kJournalStateFile = "state.json";
inline constexpr std::string_view kJournalCommitsFile = "commits.log";
inline constexpr std::string_view kJournalPlacingFile = "placing.log";

struct TransferJournal {
  SharedManifest manifest{TransferManifest{}};
  std::vector<std::uint64_t> chunks_done{};  // one per file
  CommittedFiles committed{};
  // Files found in place by their placing lines when the journal was loaded,
  // committed without a commit line of their own yet.
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> found_in_place{};
  // Whether "manifest.json" on disk is known to describe this transfer. A
  // journal started afresh (none, or one that did not match) writes it anew
  // at its first save, so that a damaged copy never blocks every resume.
  bool manifest_on_disk = false;
};

// A fresh journal of `manifest`: nothing done, nothing committed.
TransferJournal fresh_journal(const SharedManifest& manifest);

// <root>/<peer id in hex>/<transfer id>.
std::filesystem::path journal_dir(const std::filesystem::path& partial_root, const identity::DeviceId& peer,
                                  const std::string& transfer_id);

// The journal folder held by one running transfer; released on drop.
class JournalClaim {
 public:
  explicit JournalClaim(std::filesystem::path dir) : dir_(std::move(dir)) {}
  JournalClaim(JournalClaim&& o) noexcept : dir_(std::move(o.dir_)), held_(std::exchange(o.held_, false)) {}
  JournalClaim& operator=(JournalClaim&&) = delete;
  JournalClaim(const JournalClaim&) = delete;
  JournalClaim& operator=(const JournalClaim&) = delete;
  ~JournalClaim();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  bool held_ = true;
};

// How long a newer offer waits for the older transfer of its journal to stop.
inline constexpr std::chrono::seconds kJournalClaimWait{15};

// Claims `dir` for the transfer whose token is `cancel`: a running transfer
// holding it is cancelled and waited for (polling every 20 ms). When it has
// not let go after 15 s the claim fails with EBUSY rather than letting two
// transfers write one journal.
rt::Task<boost::system::result<JournalClaim, std::error_code>> claim_journal_dir(std::filesystem::path dir,
                                                                                 rt::CancellationToken cancel);

// Writes "manifest.json" (atomically and flushed) unless the journal knows it
// is there already, then replaces "state.json". Blocking.
std::error_code save_journal(const std::filesystem::path& dir, TransferJournal& journal);

// The same in two steps, so that the bytes are made where the journal lives
// and written on the pool: what a save writes, then writing it.
struct JournalWrite {
  std::optional<std::string> manifest_json;  // only while not yet on disk
  std::string state_json;
};
JournalWrite prepare_journal_write(const TransferJournal& journal);
std::error_code write_journal_files(const std::filesystem::path& dir, const JournalWrite& write);

// The stored journal when it belongs to `offered` (same files, sizes, times,
// chunk size and sender), else none; an unusable state file gives zero
// counts, an unusable commit log no commits, a bad commit line is skipped.
// Commit lines count only for regular files inside the download folder and
// outside the journal; a placing line of a file without a commit line counts
// the same way when that file also has the offered size and the recorded
// hash (it is then listed in found_in_place). Never fails. Blocking.
std::optional<TransferJournal> load_journal(const std::filesystem::path& dir, const SharedManifest& offered,
                                            const std::filesystem::path& download_dir);

// Appends one commit line (not flushed). Blocking.
std::error_code append_commit_line(const std::filesystem::path& dir, std::uint32_t file,
                                   const std::filesystem::path& final_path);

using CommitEntries = std::vector<std::pair<std::uint32_t, std::filesystem::path>>;

// A received file about to be moved to its name: where it goes and the
// whole-file hash of its bytes.
struct PlacingEntry {
  std::uint32_t file = 0;
  std::filesystem::path destination{};
  crypto::Blake3Digest hash{};
  bool operator==(const PlacingEntry&) const = default;
};

// Appends one placing line per entry in one write (not flushed), before the
// files are moved. Blocking.
std::error_code append_placing_lines(const std::filesystem::path& dir, const std::vector<PlacingEntry>& entries);

// Flushes every listed file (up to 8 threads), then appends their lines in
// one write; after a failed flush nothing is appended. Blocking.
std::error_code write_commit_batch(const std::filesystem::path& dir, const CommitEntries& entries);
std::error_code sync_files_parallel(const CommitEntries& entries);

// Takes `pending` (leaving it empty) and writes it with write_commit_batch on
// the pool; at once when empty.
rt::Task<TransferResult<void>> flush_pending_commits(rt::WorkerPool pool, std::filesystem::path dir,
                                                     CommitEntries& pending);

// The destination, or Escapes when it lies in the partial-transfers folder
// (by name, or once its folder is resolved).
boost::system::result<std::filesystem::path, UnsafePath> check_outside_partial_dir(
    const std::filesystem::path& partial_root, const std::optional<std::filesystem::path>& canonical_partial_root,
    std::filesystem::path destination);

// The JSON forms of the state file and a commit line; for the fuzz target.
boost::system::result<std::map<std::uint32_t, std::uint64_t>, std::string> read_journal_state(std::string_view text);
boost::system::result<std::pair<std::uint32_t, std::filesystem::path>, std::string> read_commit_line(
    std::string_view text);
boost::system::result<PlacingEntry, std::string> read_placing_line(std::string_view text);
std::string write_journal_state(const std::map<std::uint32_t, std::uint64_t>& partial);

}  // namespace vhb::transfer
