/*
 * Names, lists and parses the files of the audit log without writing to them. A timestamp picks
 * the month file an entry belongs to, the listing returns those files in order, and their content
 * is split into lines for the caller to decode. The head record is converted to and from text here
 * as well.
 */
#include "audit/audit_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "codec/text.hpp"
#include "rt/network_thread.hpp"

namespace vhb::audit {

namespace {

struct CivilMonth {
  std::int64_t year;
  unsigned month;
};

// The proleptic Gregorian month of a day count since 1970-01-01.
CivilMonth civil_month(std::int64_t days) {
  // Counts from 0000-03-01, so that a leap day falls at the end of the counted year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369, day 306 of the year and `mp` 10. That is
  // January, and 369 + 1600 + 1 gives 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month};
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string audit_file_name(std::uint64_t ts_ms) {
  const auto days = static_cast<std::int64_t>(ts_ms / 86'400'000);
  const CivilMonth m = civil_month(days);
  // The zero padding makes path order match time order: "2025-03" sorts before "2025-10".
  return fmt::format("{:04}-{:02}.{}", m.year, m.month, kLogFileExtension);
}

std::vector<std::filesystem::path> list_audit_files(const std::filesystem::path& dir, std::source_location caller) {
  rt::forbid_on_network_thread("audit::list_audit_files", caller);
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& p = it->path();
    // extension() is ".jsonl" only when the dot is not the name's first character.
    if (p.extension() == std::string(".") + std::string(kLogFileExtension)) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The views point into `content`, which must outlive the result. "a\n" gives one line, not a
// second empty one; "a\nb" gives two and sets last_unterminated.
LogLines split_log_lines(std::string_view content) {
  LogLines out;
  std::size_t start = 0;
  while (start < content.size()) {
    const auto nl = content.find('\n', start);
    std::string_view line = content.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!codec::is_valid_utf8(line)) {
      out.stopped = true;
      return out;
    }
    out.lines.push_back(line);
    if (nl == std::string_view::npos) {
      out.last_unterminated = true;
      break;
    }
    start = nl + 1;
  }
  return out;
}

bool is_blank(std::string_view line) { return std::all_of(line.begin(), line.end(), is_white); }

std::optional<HeadRecord> parse_head_record(std::string_view text) {
  const auto first = std::find_if_not(text.begin(), text.end(), is_white);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_white).base();
  // Holds for empty and all-blank text, and must come before `first` is dereferenced.
  if (first >= last) return std::nullopt;
  const std::string_view t(&*first, static_cast<std::size_t>(last - first));
  const auto space = t.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  HeadRecord head;
  const auto seq = t.substr(0, space);
  auto [ptr, ec] = std::from_chars(seq.data(), seq.data() + seq.size(), head.seq);
  // Overflow fails through `ec`, and the pointer test rejects trailing characters, as in "12x".
  if (ec != std::errc() || ptr != seq.data() + seq.size()) return std::nullopt;
  head.hash = std::string(t.substr(space + 1));
  // The hash is everything after the first space, so a second space or extra word fails here.
  if (head.hash.size() != 64 || !is_lower_hex(head.hash)) return std::nullopt;
  return head;
}

std::string format_head_record(const HeadRecord& head) { return fmt::format("{} {}", head.seq, head.hash); }

}  // namespace vhb::audit
