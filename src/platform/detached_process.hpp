#pragma once
// Starting a program the user sees (a browser, a file manager) and leaving it
// to run: it is reaped when it ends, never waited for.
#include <boost/system/result.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace vhb::platform {

// Starts `program`, looked up in PATH and run without a shell, with exactly
// `arguments`; its standard streams read and write /dev/null. The error is
// the system's text when the program cannot be started.
boost::system::result<void, std::string> start_detached(const std::string& program,
                                                        const std::vector<std::string>& arguments);

// How long a started opener is watched for a failure of its own.
inline constexpr std::chrono::milliseconds kOpenerWatch{3000};

// Why a watched start did not open anything.
struct WatchedStartFailure {
  bool started = false;  // false: it could not be started (the system's text)
  std::string text;      // "xdg-open ended with status 3", "xdg-open ended by signal 9"
};

// The same, then the program is watched for `watch`: a handler that finds
// nothing to open with ends at once with a failure, which is then the error.
// A program still running when the watch ends, or one that ended well, is
// success; it is reaped whenever it ends. Blocks the caller for up to
// `watch`: never on the network thread.
boost::system::result<void, WatchedStartFailure> start_detached_watched(const std::string& program,
                                                                        const std::vector<std::string>& arguments,
                                                                        std::chrono::milliseconds watch = kOpenerWatch);

}  // namespace vhb::platform
