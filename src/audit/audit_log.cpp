#include "audit/audit_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "codec/text.hpp"
#include "log/log.hpp"
#include "platform/atomic_write.hpp"
#include "platform/file_sync.hpp"
#include "platform/private_dir.hpp"
#include "platform/file_contents.hpp"
#include "wire/constants.hpp"
#include "rt/clock.hpp"
#include "rt/network_thread.hpp"
#include "platform/last_error.hpp"

namespace vhb::audit {

namespace {

constexpr std::string_view kLogTarget = "vhb_plus::audit";

// Appends `line` whole and flushes it to the disk; a month file this append
// creates is flushed into its folder too, so that a crash cannot lose the
// file while keeping the head record that counts its entries.
std::error_code append_line(const std::filesystem::path& path, std::string_view line) {
  if (auto ec = platform::create_private_directories(path.parent_path())) return ec;
  std::error_code ignored;
  const bool existed = std::filesystem::exists(path, ignored);
  const int fd = platform::open_private_file(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return platform::last_error();
  std::error_code failed = platform::write_all(fd, line);
  if (!failed) failed = platform::sync_file(fd, path);
  if (::close(fd) != 0 && !failed) failed = platform::last_error();
  if (failed) return failed;
  if (!existed) platform::sync_directory(path.parent_path());
  return {};
}

// "head.tmp" written whole and flushed, then moved over "head" and the move
// flushed; failures are left for verification to notice.
void write_head_file(const std::filesystem::path& dir, const HeadRecord& head) {
  const auto tmp = dir / kHeadTempFileName;
  const auto target = dir / kHeadFileName;
  const std::string text = format_head_record(head);
  const int fd = platform::open_private_file(tmp, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return;
  std::error_code failed = platform::write_all(fd, text);
  if (!failed) failed = platform::sync_file(fd, target);
  if (::close(fd) != 0 || failed) return;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return;
  platform::sync_directory(dir);
}

std::optional<AuditEntry> entry_of(std::string_view line) {
  if (is_blank(line)) return std::nullopt;
  auto e = AuditEntry::deserialize(line);
  if (!e) return std::nullopt;
  return std::move(*e);
}

// A crash during an append leaves a last line without its line feed. A torn
// line that is still a whole entry gets its line feed; any other is cut off,
// so that the chain goes on after the last intact entry instead of breaking
// at the fragment for ever. Lines that end in a line feed are never touched:
// an invalid one is not a torn append, and verification reports it.
void repair_torn_tail(const std::filesystem::path& path, std::string& content) {
  if (content.empty() || content.back() == '\n') return;
  const auto nl = content.rfind('\n');
  const std::size_t tail_start = nl == std::string::npos ? 0 : nl + 1;
  std::string_view tail = std::string_view(content).substr(tail_start);
  if (!tail.empty() && tail.back() == '\r') tail.remove_suffix(1);
  if (codec::is_valid_utf8(tail) && entry_of(tail)) {
    if (!append_line(path, "\n")) content += '\n';
    return;
  }
  std::error_code ec;
  std::filesystem::resize_file(path, tail_start, ec);
  if (!ec) content.resize(tail_start);
}

}  // namespace

AuditLog::AuditLog(std::filesystem::path dir, bool enabled, std::optional<rt::SerialLane> lane)
    : dir_(std::move(dir)), enabled_(enabled), lane_(std::move(lane)) {}

// The chain goes on from the newest intact entry of the log, or from the head
// record when that is further on (entries cut from the end then show as a
// break at the next entry), or from the genesis value when there is neither.
HeadRecord AuditLog::load_head() {
  const auto files = list_audit_files(dir_);
  std::optional<HeadRecord> last_intact;
  for (auto it = files.rbegin(); it != files.rend() && !last_intact; ++it) {
    auto content = platform::read_file_contents(*it);
    if (!content) continue;
    if (it == files.rbegin()) repair_torn_tail(*it, *content);
    const LogLines lines = split_log_lines(*content);
    for (auto l = lines.lines.rbegin(); l != lines.lines.rend(); ++l) {
      if (auto e = entry_of(*l)) {
        last_intact = HeadRecord{e->seq, e->hash};
        break;
      }
    }
  }
  std::optional<HeadRecord> recorded;
  if (auto text = platform::read_file_contents(dir_ / kHeadFileName)) recorded = parse_head_record(*text);
  if (recorded && (!last_intact || recorded->seq > last_intact->seq)) return *recorded;
  if (last_intact) return *last_intact;
  return HeadRecord{0, std::string(wire::kAuditGenesis)};
}

void AuditLog::append_audit_entry(std::string_view kind, std::optional<std::string> peer, nlohmann::json detail,
                                  std::source_location caller) {
  if (!enabled()) return;
  rt::forbid_on_network_thread("audit::AuditLog::append_audit_entry", caller);
  std::lock_guard lock(mutex_);
  if (!head_) head_ = load_head();
  AuditEntry entry;
  entry.seq = head_->seq + 1;
  entry.ts = rt::unix_time_ms();
  entry.kind = std::string(kind);
  entry.peer = std::move(peer);
  entry.detail = std::move(detail);
  entry.prev = head_->hash;
  entry.hash = audit_entry_hash(entry);
  const std::string line = entry.to_line() + "\n";
  if (const auto ec = append_line(dir_ / audit_file_name(entry.ts), line)) {
    VHB_LOG_WARN(kLogTarget, "audit log write failed", log::field("error", ec.message()));
    // The next append finds the head again, after repairing a line this one may have torn.
    head_.reset();
    return;
  }
  head_ = HeadRecord{entry.seq, entry.hash};
  write_head_file(dir_, *head_);
}

std::vector<AuditEntry> AuditLog::recent_audit_entries(std::size_t limit, std::source_location caller) const {
  rt::forbid_on_network_thread("audit::AuditLog::recent_audit_entries", caller);
  std::vector<AuditEntry> out;
  const auto files = list_audit_files(dir_);
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    auto content = platform::read_file_contents(*it);
    if (!content) continue;
    const LogLines lines = split_log_lines(*content);
    for (auto l = lines.lines.rbegin(); l != lines.lines.rend(); ++l)
      if (auto e = entry_of(*l)) out.push_back(std::move(*e));
    if (out.size() >= limit) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

AuditVerification AuditLog::verify_audit_log(std::source_location caller) const {
  rt::forbid_on_network_thread("audit::AuditLog::verify_audit_log", caller);
  std::lock_guard lock(mutex_);
  AuditVerification result;
  std::string expected_prev(wire::kAuditGenesis);
  std::uint64_t last_seq = 0;
  const auto files = list_audit_files(dir_);
  result.files = files.size();
  for (std::size_t f = 0; f < files.size() && !result.broken; ++f) {
    const std::string name = codec::utf8_lossy(files[f].filename().string());
    auto content = platform::read_file_contents(files[f]);
    if (!content) {
      result.broken = name + ": unreadable";
      break;
    }
    const LogLines lines = split_log_lines(*content);
    // An unfinished last line of the newest file is an append cut short by a
    // crash: no entry was completed there, and the next append removes it.
    const bool torn_tail = f + 1 == files.size() && lines.last_unterminated && !lines.stopped;
    for (std::size_t n = 0; n < lines.lines.size(); ++n) {
      const std::string_view line = lines.lines[n];
      if (is_blank(line)) continue;
      auto report = [&](std::string_view why) { result.broken = fmt::format("{}:{}: {}", name, n + 1, why); };
      auto entry = AuditEntry::deserialize(line);
      if (!entry) {
        if (torn_tail && n + 1 == lines.lines.size()) continue;
        report("not a valid entry");
        break;
      }
      if (entry->prev != expected_prev) {
        report("chain broken (a previous entry was changed or removed)");
        break;
      }
      if (entry->seq != last_seq + 1) {
        report("sequence gap");
        break;
      }
      if (audit_entry_hash(*entry) != entry->hash) {
        report("entry was modified");
        break;
      }
      expected_prev = entry->hash;
      last_seq = entry->seq;
      ++result.entries;
    }
  }
  if (result.broken || last_seq == 0) return result;
  auto head = platform::read_file_contents(dir_ / kHeadFileName);
  if (!head) return result;
  const std::string expected = format_head_record({last_seq, expected_prev});
  std::string_view text = *head;
  const auto first = text.find_first_not_of(" \t\n\r\v\f");
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  text = text.substr(0, text.find_last_not_of(" \t\n\r\v\f") + 1);
  if (text != expected) {
    const auto word_end = text.find_first_of(" \t\n\r\v\f");
    const std::string_view word = text.empty() ? std::string_view("?") : text.substr(0, word_end);
    result.broken = fmt::format("the newest entries are missing (log ends at #{}, head says {})", last_seq,
                                codec::utf8_lossy(word));
  }
  return result;
}

bool audit_marker_present(const std::filesystem::path& dir, std::source_location caller) {
  rt::forbid_on_network_thread("audit::audit_marker_present", caller);
  std::error_code ec;
  return std::filesystem::exists(dir / kAuditMarkerFileName, ec);
}

std::error_code write_audit_marker(const std::filesystem::path& dir, std::source_location caller) {
  rt::forbid_on_network_thread("audit::write_audit_marker", caller);
  static constexpr std::uint8_t kOn[] = {'1'};
  auto written = platform::atomic_write(dir / kAuditMarkerFileName, kOn);
  return written ? std::error_code() : written.error();
}

std::error_code remove_audit_marker(const std::filesystem::path& dir, std::source_location caller) {
  rt::forbid_on_network_thread("audit::remove_audit_marker", caller);
  std::error_code ec;
  std::filesystem::remove(dir / kAuditMarkerFileName, ec);
  return ec;
}

}  // namespace vhb::audit
