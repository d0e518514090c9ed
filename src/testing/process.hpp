#pragma once
// Runs an external program (a real peer or tool) without a shell.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it could not start or was killed
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs argv[0] (looked up in PATH when it has no slash) with the given
// arguments, feeding `input` to its standard input, and waits for it (killing
// it after `timeout`).
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          std::chrono::seconds timeout = std::chrono::seconds(60));

// The threads of this process that carry `name` (pthread_setname_np), as
// /proc lists them now: a thread left running after its owner went shows here.
std::size_t threads_named(std::string_view name);

// The interpreter that has Debian's Python modules.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

}  // namespace vhb::testing
