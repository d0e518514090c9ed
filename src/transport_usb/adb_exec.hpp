#pragma once
// How adb is started: one command run to its end, or "track-devices" left
// running with its output handed over as it arrives. The process form runs
// every child on the worker pool (never on the network thread); tests put an
// in-memory stand-in in its place to drive timing under the test clock.
#include <boost/system/result.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process_runner.hpp"
#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::transport_usb {

using AdbRunResult = boost::system::result<platform::ProcessResult, std::error_code>;
// A chunk of output; none once the program has ended; the error when it
// could not be started.
using AdbChunk = boost::system::result<std::optional<std::string>, std::error_code>;

// A long-running adb child. Dropping it kills the child.
class AdbStream {
 public:
  virtual ~AdbStream() = default;
  // The next chunk of standard output; Cancelled-by-token gives none as well.
  virtual rt::Task<AdbChunk> next(const rt::CancellationToken& cancel) = 0;
};

class AdbExec {
 public:
  virtual ~AdbExec() = default;
  // Runs `program` to its end: standard input from /dev/null, both outputs
  // captured. Killed when `limit` passes, and when the awaiting task is
  // dropped before the end.
  virtual rt::Task<AdbRunResult> run(std::filesystem::path program, std::vector<std::string> arguments,
                                     rt::Duration limit) = 0;
  // Starts `program` with no time limit; its standard error is thrown away.
  virtual rt::Task<std::unique_ptr<AdbStream>> stream(std::filesystem::path program,
                                                      std::vector<std::string> arguments) = 0;
};

// Children through the process runner, each run on `pool`.
std::shared_ptr<AdbExec> process_adb_exec(rt::WorkerPool pool);

}  // namespace vhb::transport_usb
