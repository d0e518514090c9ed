#pragma once
// The files of the audit log directory: one ".jsonl" file per UTC calendar
// month (2025-03.jsonl), ordered by name, and the "head" record of the newest
// entry ("<seq> <hash>").
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::audit {

inline constexpr std::string_view kHeadFileName = "head";
inline constexpr std::string_view kHeadTempFileName = "head.tmp";
inline constexpr std::string_view kLogFileExtension = "jsonl";

// "YYYY-MM.jsonl" for the UTC month of `ts_ms` (milliseconds since 1970).
std::string audit_file_name(std::uint64_t ts_ms);

// The log files of `dir` in path order; empty when it cannot be read.
std::vector<std::filesystem::path> list_audit_files(const std::filesystem::path& dir,
                                                    std::source_location caller = std::source_location::current());

// The lines of a log file as a line reader sees them: split at line feeds
// (a carriage return before one dropped), ending before the first line that
// is not valid UTF-8.
struct LogLines {
  std::vector<std::string_view> lines;
  // The content's last line has no line feed (an append that was cut short).
  bool last_unterminated = false;
  // Reading ended early at a line that is not valid UTF-8.
  bool stopped = false;
};
LogLines split_log_lines(std::string_view content);

bool is_blank(std::string_view line);

// The newest entry as the head file records it.
struct HeadRecord {
  std::uint64_t seq = 0;
  std::string hash;
  bool operator==(const HeadRecord&) const = default;
};
std::optional<HeadRecord> parse_head_record(std::string_view text);
std::string format_head_record(const HeadRecord& head);

}  // namespace vhb::audit
