#pragma once
// The error of the system call that just failed, as an error code.
#include <cerrno>
#include <system_error>

namespace vhb::platform {

inline std::error_code last_error() noexcept { return {errno, std::system_category()}; }

}  // namespace vhb::platform
