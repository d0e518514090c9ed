#include "sync/file_helpers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "codec/text.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

SyncIoError::SyncIoError(std::error_code code, std::string_view text)
    : Shape(text.empty() ? Kind::system : Kind::refusal, text.empty() ? code.message() : std::string(text)),
      code_(code) {}

fs::path partial_path(const fs::path& destination) { return partial_path(destination, static_cast<long>(::getpid())); }

fs::path partial_path(const fs::path& destination, long process_id) {
  const std::string name = codec::utf8_lossy(destination.filename().native());
  return destination.parent_path() / fmt::format(".{}.vhb-part-{}", name, process_id);
}

IoResult rename_replacing(const fs::path& source, const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return errno_error();
  return {};
}

std::string hex_encode_16(std::span<const std::uint8_t, 16> bytes) { return codec::lower_hex(bytes); }

std::error_code errno_error() { return {errno, std::generic_category()}; }

bool something_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path first_free_path(const fs::path& path) {
  if (!something_at(path)) return path;
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  for (std::uint64_t n = 2;; ++n) {
    fs::path candidate = path.parent_path() / fmt::format("{} ({}){}", stem, n, extension);
    if (!something_at(candidate)) return candidate;
  }
}

CivilDate civil_from_days(std::int64_t days) {
  // Days to a date in the proleptic Gregorian calendar, counted in 400-year eras from 0000-03-01.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::string format_civil_date(std::uint64_t seconds) {
  const CivilDate d = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

}  // namespace vhb::sync
