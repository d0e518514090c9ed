#pragma once
// The append-only, hash-chained audit log of this PC's security-relevant
// events. One AuditLog per process, shared by the node and the local API.
//
// Appends and verification do blocking file I/O on the calling thread while
// holding the log's mutex: each append writes and flushes one line and the
// head record. The network thread uses async_append_audit_entry instead,
// which runs the append on the log's disk lane (one writer, in call order);
// the plain calls abort there in the test builds, naming their caller.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit_entry.hpp"
#include "audit/audit_files.hpp"
#include "codec/codec.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::audit {

struct AuditVerification {
  std::uint64_t entries = 0;          // entries that passed every check before verification stopped
  std::uint64_t files = 0;            // log files found
  std::optional<std::string> broken;  // why and where verification stopped; none when intact
  bool operator==(const AuditVerification&) const = default;
};

constexpr auto codec_record(codec::tag<AuditVerification>) {
  return codec::record<AuditVerification>("AuditVerification", codec::field("entries", &AuditVerification::entries),
                                          codec::field("files", &AuditVerification::files),
                                          codec::field("broken", &AuditVerification::broken));
}

class AuditLog {
 public:
  // Touches no file; the newest entry is found by the first append. `lane`
  // is where async_append_audit_entry writes (the node's worker pool).
  AuditLog(std::filesystem::path dir, bool enabled, std::optional<rt::SerialLane> lane = std::nullopt);
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::optional<rt::SerialLane>& lane() const { return lane_; }

  // The switch, read and set without the lock.
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }
  void set_enabled(bool on) { enabled_.store(on, std::memory_order_release); }

  // Appends one entry when the switch is on. A failure is logged as the
  // warning "audit log write failed" and the entry is lost; nothing is returned.
  void append_audit_entry(std::string_view kind, std::optional<std::string> peer, nlohmann::json detail,
                          std::source_location caller = std::source_location::current());

  // At most `limit` entries, newest first; unreadable files and lines are skipped. Takes no lock.
  std::vector<AuditEntry> recent_audit_entries(std::size_t limit,
                                               std::source_location caller = std::source_location::current()) const;

  // Walks the chain from the genesis value over every file and compares its
  // end with the head record; reports the first problem only.
  AuditVerification verify_audit_log(std::source_location caller = std::source_location::current()) const;

 private:
  HeadRecord load_head();

  const std::filesystem::path dir_;
  std::atomic<bool> enabled_;
  const std::optional<rt::SerialLane> lane_;
  // Appends on the log's lane and verification in other worker-pool jobs,
  // and plain appends of a process without a pool, share the head and the files.
  mutable std::mutex mutex_;
  std::optional<HeadRecord> head_;  // guarded by mutex_; none until the first append loads it
};

// append_audit_entry on the log's lane, awaited; on the calling thread when
// the log has no lane. A pool that has stopped loses the entry, as a failed
// write does.
rt::Task<void> async_append_audit_entry(std::shared_ptr<AuditLog> log, std::string kind,
                                        std::optional<std::string> peer, nlohmann::json detail);

// The switch's marker file in the log directory, kept by the node: present
// means the log starts switched on.
inline constexpr std::string_view kAuditMarkerFileName = "enabled";
bool audit_marker_present(const std::filesystem::path& dir,
                          std::source_location caller = std::source_location::current());
// Creates the directory and writes the marker with the text "1".
std::error_code write_audit_marker(const std::filesystem::path& dir,
                                   std::source_location caller = std::source_location::current());
// Deletes the marker; a missing marker is no error.
std::error_code remove_audit_marker(const std::filesystem::path& dir,
                                    std::source_location caller = std::source_location::current());

}  // namespace vhb::audit
