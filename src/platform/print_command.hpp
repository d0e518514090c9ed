#pragma once
// The one runner of external print commands: no shell, LC_ALL=C and LANG=C
// so that the texts they print are not translated, 30 seconds at most, and
// every failure as the text the user reads.
#include <boost/system/result.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::platform {

inline constexpr std::chrono::milliseconds kPrintCommandTimeout{30'000};

struct PrintCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::chrono::milliseconds time_limit = kPrintCommandTimeout;
};

// Standard output (made valid UTF-8, not trimmed) after exit status 0; else
// the trimmed standard error, or "exit status exit code: N" ("signal: N"
// for a signal), "the print system did not answer in time", or
// "print system not found: " and the system's text. When the awaiting task
// is dropped, the program is killed and reaped at once.
rt::Task<boost::system::result<std::string, std::string>> run_print_command(rt::WorkerPool workers,
                                                                            PrintCommand command);

// The exit status as the failure texts show it: decimal, or hexadecimal
// with "0x" when the highest bit is set.
std::string exit_status_text(std::uint32_t code);

}  // namespace vhb::platform
