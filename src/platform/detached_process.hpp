#pragma once
// Starting a program the user sees (a browser, a file manager) and leaving it
// to run: it is reaped when it ends, never waited for.
#include <boost/system/result.hpp>

#include <string>
#include <vector>

namespace vhb::platform {

// Starts `program`, looked up in PATH and run without a shell, with exactly
// `arguments`; its standard streams read and write /dev/null. The error is
// the system's text when the program cannot be started.
boost::system::result<void, std::string> start_detached(const std::string& program,
                                                        const std::vector<std::string>& arguments);

}  // namespace vhb::platform
