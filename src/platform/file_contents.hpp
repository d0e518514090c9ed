#pragma once
// Reading a file whole, with the system's error when it cannot be read (so
// that callers can tell a missing file from an unreadable one).
#include <boost/system/result.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vhb::platform {

boost::system::result<std::string, std::error_code> read_file_contents(const std::filesystem::path& path);

// Creates or truncates the file (mode 0644 before the umask, 0600 in a
// private folder: see file_mode_in) and writes
// `text` whole: a plain write, for files whose readers tolerate a torn one
// or that are renamed into place afterwards (atomic_write does both).
boost::system::result<void, std::error_code> write_file_contents(const std::filesystem::path& path,
                                                                 std::string_view text);

// Whether `error` says that the file (or a folder on its way) does not exist.
bool is_not_found(const std::error_code& error);

}  // namespace vhb::platform
