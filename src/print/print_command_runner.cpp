/*
 * Binds the command engines' two seams to the real system: programs run on a worker pool,
 * variables come from getenv.
 */
#include "print/print_command_runner.hpp"

#include <cstdlib>
#include <utility>

namespace vhb::print {

PrintCommandRunner system_command_runner(rt::WorkerPool workers) {
  return [workers = std::move(workers)](platform::PrintCommand command) {
    return platform::run_print_command(workers, std::move(command));
  };
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in NUL, which getenv requires.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace vhb::print
