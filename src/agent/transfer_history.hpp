#pragma once
// The agent's record of finished transfers, newest first, kept in memory and
// in "transfer-history.json" of the data directory: at most 1000 records,
// none older than 180 days, at most 200 files each; switching it off erases
// it. Two writers add records (the recorder of received transfers and the
// send job) while the local API reads and edits it.
//
// Every change is written first and takes effect after: the new state is
// built beside the old one, saved on the worker pool (one writer, flushed),
// and swapped in only when the save succeeded, so a failed switch, removal
// or clear changes nothing. A record is the exception the user expects: it
// stays in memory when its save fails (logged), as the next save catches up.
#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "rt/semaphore.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "transfer/transfer_record.hpp"
#include "transfer/transfer_summary.hpp"

namespace vhb::agent {

inline constexpr std::string_view kHistoryFileName = "transfer-history.json";
inline constexpr std::string_view kHistoryBackupName = "transfer-history.json.bak";
inline constexpr std::size_t kHistoryMaxRecords = 1000;
inline constexpr std::uint64_t kHistoryMaxAgeSecs = 15'552'000;  // 180 days
// Directory entries a folder's size walk visits at most.
inline constexpr std::size_t kFolderWalkLimit = 100'000;

// The history file's one object; readers also take it as [enabled, entries].
struct StoredHistory {
  bool enabled = true;
  std::vector<transfer::TransferRecord> entries{};
  bool operator==(const StoredHistory&) const = default;
};

constexpr auto codec_record(codec::tag<StoredHistory>) {
  using S = StoredHistory;
  constexpr codec::FieldOptions defaulted{.default_if_missing = true};
  return codec::record<S>("StoredHistory", codec::RecordOptions{.positional = true},
                          codec::field("enabled", &S::enabled, defaulted),
                          codec::field("entries", &S::entries, defaulted));
}

// The filters of a listing; a filter not given keeps every record.
struct HistoryQuery {
  std::optional<std::string> query{};  // terms split at white space, all must occur
  std::optional<identity::DeviceId> device{};
  std::optional<transfer::TransferDirection> direction{};
  std::optional<transfer::TransferStatus> status{};
  std::optional<std::uint64_t> since{};  // on finished_at, inclusive
  std::optional<std::uint64_t> until{};  // on finished_at, inclusive
  std::optional<std::uint64_t> limit{};  // at most 1000 whatever is asked
};

// A received transfer between its first progress report and its end.
struct InFlightTransfer {
  std::string current_file;
  identity::DeviceId peer;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t started_at = 0;  // Unix seconds at its first progress report
  bool operator==(const InFlightTransfer&) const = default;
};

// A failed save: the system's error text.
template <class T>
using HistoryResult = boost::system::result<T, std::string>;

// A record as the store holds it: with its JSON text, written once.
struct HeldHistoryRecord;

class TransferHistory : public std::enable_shared_from_this<TransferHistory> {
 public:
  // Reads the file of `data_dir` (blocking: call it on a worker). Never
  // fails: an absent or unreadable file gives an empty store, switched on; a
  // file that is no history is moved aside to ".json.bak" with a warning.
  static std::shared_ptr<TransferHistory> load(const std::filesystem::path& data_dir, rt::WorkerPool workers);

  const std::filesystem::path& file() const { return file_; }
  bool is_enabled() const;
  std::size_t len() const;
  std::vector<transfer::TransferRecord> query(const HistoryQuery& query) const;
  std::optional<transfer::TransferRecord> get(std::string_view id) const;

  // Inserts the record at the front (replacing one with its id), keeps its
  // first 200 files, prunes and saves; dropped while the store is off.
  rt::Task<void> record(transfer::TransferRecord record);
  // Switching off also empties the records and the in-flight table.
  rt::Task<HistoryResult<bool>> set_enabled(bool enabled);
  // How many went; the file is written only when some did.
  rt::Task<HistoryResult<std::size_t>> remove(std::vector<std::string> ids);
  rt::Task<HistoryResult<std::size_t>> clear();
  // Whether some recorded file is this path, both made canonical (so a link
  // or a relative form counts); false when the path cannot be resolved.
  rt::Task<bool> has_path(std::string path);

  // ---- the recorder's in-flight table --------------------------------------
  void note_progress(const std::string& transfer_id, const std::string& current_file, const identity::DeviceId& peer,
                     std::uint64_t files_total, std::uint64_t bytes_total);
  // Each saved file is named by its path below `download_dir` (as the
  // sender's manifest named it, "Project/sub/notes.txt"), so that both
  // sides can name the transfer by the item it began with.
  rt::Task<void> record_received(identity::DeviceId peer, std::string peer_name, transfer::TransferSummary summary,
                                 std::filesystem::path download_dir = {});
  // Booked against the in-flight transfer `transfer_id` when given, else as
  // a failure of no known transfer.
  rt::Task<void> record_received_failure(identity::DeviceId peer, std::string peer_name, std::string error,
                                         std::optional<std::string> transfer_id,
                                         std::optional<std::uint64_t> bytes_done = std::nullopt);
  std::map<std::string, InFlightTransfer> in_flight() const;

  TransferHistory(std::filesystem::path file, bool enabled, std::vector<transfer::TransferRecord> records,
                  rt::WorkerPool workers);

 private:
  using Records = std::deque<std::shared_ptr<const HeldHistoryRecord>>;
  struct State {
    bool enabled = true;
    Records records;
  };
  State snapshot() const;
  // Saves `next` (serialised and written on the lane) and swaps it in once
  // the save succeeded, or at once when `keep_on_failure` is set.
  rt::Task<HistoryResult<void>> commit(State next, bool keep_on_failure);

  std::filesystem::path file_;
  rt::WorkerPool workers_;
  rt::SerialLane lane_;
  rt::AsyncMutex writer_;  // one change at a time, from its copy to its swap
  // The records and the in-flight table belong to the network thread: the
  // recorder and the local API use them there, and the pool's calls get copies.
  State state_;
  std::map<std::string, InFlightTransfer> in_flight_;
};

// "h-" and 16 lower-case hex digits of a random 64-bit number.
std::string new_history_id();

// A saved file or folder as the history lists it: its last component, the
// path as text, and its size (a folder: the regular files beneath it, links
// neither entered nor counted, at most 100,000 entries visited; a link: 0).
// Blocking: a worker's call.
transfer::HistoryFile history_file_entry(const std::filesystem::path& path,
                                         std::source_location caller = std::source_location::current());
// The same for a received file, named by its path below `download_dir`
// with "/" between components when it lies there, else by its last one.
transfer::HistoryFile received_file_entry(const std::filesystem::path& path, const std::filesystem::path& download_dir,
                                          std::source_location caller = std::source_location::current());

}  // namespace vhb::agent
