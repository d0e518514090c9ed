#pragma once
// Installing a verified package on Linux: the package is the program's one
// executable, written beside the running one and renamed over it. Blocking:
// call it on a worker.
#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vhb::updater {

// The running executable, by /proc/self/exe.
boost::system::result<std::filesystem::path, std::string> running_executable();

// Writes `package` to a new file beside `executable` (created exclusively,
// mode 0755), flushes it, renames it over `executable` and flushes the
// folder. On failure nothing is replaced and the error is the system's text.
boost::system::result<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                            std::span<const std::uint8_t> package);

// Runs `program` without arguments in place of this process, handing it
// only the standard streams; returns only when that failed, with the
// system's text.
std::string exec_program(const std::filesystem::path& program);

}  // namespace vhb::updater
