/*
 * Runs a print program on a worker thread and turns its result into either its output or one line
 * of error text. run_print_command builds the process description and awaits the worker, where
 * run_process blocks and outcome_of translates the ending. The coroutine and the worker share one
 * ProcessStop, through which a dropped task ends the program.
 */
#include "platform/print_command.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "codec/text.hpp"
#include "platform/process_runner.hpp"

namespace vhb::platform {

namespace {

using CommandResult = boost::system::result<std::string, std::string>;

CommandResult command_failure(std::string text) {
  return CommandResult(boost::system::in_place_error, std::move(text));
}

CommandResult outcome_of(const boost::system::result<ProcessResult, std::error_code>& ran) {
  if (!ran) return command_failure("print system not found: " + ran.error().message());
  const auto& r = *ran;
  // Tested before the exit code, which a program we killed never delivered.
  if (r.ending == ProcessResult::Ending::timed_out || r.ending == ProcessResult::Ending::stopped)
    return command_failure("the print system did not answer in time");
  if (r.succeeded()) return CommandResult(boost::system::in_place_value, codec::utf8_lossy(r.out));
  const auto err = codec::utf8_lossy(r.err);
  const auto trimmed = codec::trim_white_space(err);
  // The program's own message wins; the status is shown only when standard error is blank.
  if (!trimmed.empty()) return command_failure(std::string(trimmed));
  if (r.ending == ProcessResult::Ending::signalled)
    return command_failure(fmt::format("exit status signal: {}", r.signal));
  return command_failure("exit status " + exit_status_text(static_cast<std::uint32_t>(r.exit_code)));
}

// Stops the program when the awaiting task goes, however it goes (an abort,
// its frame destroyed while waiting): the worker then kills and reaps it
// instead of waiting out the time limit.
class StopWhenDropped {
 public:
  explicit StopWhenDropped(std::shared_ptr<ProcessStop> stop) : stop_(std::move(stop)) {}
  ~StopWhenDropped() { stop_->request(); }
  StopWhenDropped(const StopWhenDropped&) = delete;
  StopWhenDropped& operator=(const StopWhenDropped&) = delete;

 private:
  std::shared_ptr<ProcessStop> stop_;
};

}  // namespace

std::string exit_status_text(std::uint32_t code) {
  // 3 gives "exit code: 3", while 0xC0000005 has its top bit set and gives "exit code:
  // 0xc0000005".
  if ((code & 0x8000'0000u) != 0) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

rt::Task<CommandResult> run_print_command(rt::WorkerPool workers, PrintCommand command) {
  ProcessCommand process{command.program, command.arguments, command.time_limit};
  process.extra_environment = {"LC_ALL=C", "LANG=C"};
  process.stop = std::make_shared<ProcessStop>();
  // Also fires on normal return, when the program has already ended and the request has no effect.
  const StopWhenDropped stopping(process.stop);
  // The lambda holds its own copy of process, and with it a share of the stop, because the worker
  // can outlast this coroutine's frame.
  auto running = rt::run_blocking(workers, [process] { return outcome_of(run_process(process)); });
  auto ran = co_await std::move(running);
  // This outer failure means the worker delivered no outcome; print failures arrive inside the
  // inner result.
  if (!ran) co_return command_failure("print system not found: background task failed");
  co_return std::move(*ran);
}

}  // namespace vhb::platform
