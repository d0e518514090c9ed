#pragma once
// Reading a file whole, with the system's error when it cannot be read (so
// that callers can tell a missing file from an unreadable one).
#include <boost/system/result.hpp>
#include <filesystem>
#include <string>
#include <system_error>

namespace vhb::platform {

boost::system::result<std::string, std::error_code> read_file_contents(const std::filesystem::path& path);

// Whether `error` says that the file (or a folder on its way) does not exist.
bool is_not_found(const std::error_code& error);

}  // namespace vhb::platform
