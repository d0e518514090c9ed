#pragma once
// How the command engines start their programs and read the environment:
// seams, so that the same engines run against the system and against the
// stand-in programs and environments of the tests.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/print_command.hpp"
#include "print/print_backend.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::print {

// Runs one prepared command: standard output, or the failure text of
// run_print_command.
using PrintCommandRunner = std::function<rt::Task<BackendResult<std::string>>(platform::PrintCommand)>;

// run_print_command on `workers`.
PrintCommandRunner system_command_runner(rt::WorkerPool workers);

// A variable of the environment, none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

EnvironmentLookup process_environment();

}  // namespace vhb::print
