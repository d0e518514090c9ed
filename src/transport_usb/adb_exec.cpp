/*
 * Runs adb children as blocking jobs on a worker pool while coroutines wait for them. A single
 * command returns its captured result through the awaited job; a stream instead pushes chunks from
 * the worker into a queue that ProcessAdbStream reads. Both share a ProcessStop between the
 * waiting side and the worker, and StopOnExit requests it when the waiting side is destroyed. That
 * request is what frees a worker whose child would otherwise go on running.
 */
#include "transport_usb/adb_exec.hpp"

#include <boost/asio/this_coro.hpp>

#include "rt/mpsc.hpp"
#include "rt/spawn.hpp"

namespace vhb::transport_usb {

namespace {

// Stops the child when the frame that started it goes, finished or not: a
// stop after the end changes nothing, one before it kills the group.
struct StopOnExit {
  std::shared_ptr<platform::ProcessStop> stop;
  ~StopOnExit() { stop->request(); }
};

std::chrono::milliseconds runner_limit(rt::Duration limit) {
  // A limit of a year or more counts as no limit.
  if (limit >= std::chrono::duration_cast<rt::Duration>(std::chrono::hours(24 * 365)))
    return platform::kNoProcessTimeLimit;
  // Rounded up, so 1.2 ms becomes 2 ms and a short positive limit never turns into zero.
  return std::chrono::ceil<std::chrono::milliseconds>(limit);
}

using StreamItem = boost::system::result<std::string, std::error_code>;

class ProcessAdbStream final : public AdbStream {
 public:
  ProcessAdbStream(std::shared_ptr<platform::ProcessStop> stop, rt::Receiver<StreamItem> chunks)
      : stop_{std::move(stop)}, chunks_(std::move(chunks)) {}

  rt::Task<AdbChunk> next(const rt::CancellationToken& cancel) override {
    auto item = co_await chunks_.recv(cancel);
    if (!item) co_return std::optional<std::string>();
    // An error item comes from a run that failed; an empty receive means a closed queue or a
    // cancelled wait.
    if (!*item) co_return item->error();
    co_return std::optional<std::string>(std::move(**item));
  }

 private:
  // Members are destroyed in reverse order: the receiving end of the queue goes first, then the
  // stop is requested.
  StopOnExit stop_;
  rt::Receiver<StreamItem> chunks_;
};

class ProcessAdbExec final : public AdbExec {
 public:
  explicit ProcessAdbExec(rt::WorkerPool pool) : pool_(std::move(pool)) {}

  rt::Task<AdbRunResult> run(std::filesystem::path program, std::vector<std::string> arguments,
                             rt::Duration limit) override {
    // Lives in the coroutine frame, so dropping the awaiting task requests the stop even though
    // the worker is still blocked in the child.
    StopOnExit guard{std::make_shared<platform::ProcessStop>()};
    platform::ProcessCommand command{program.string(), std::move(arguments), runner_limit(limit),
                                     platform::kDefaultProcessOutputCap, guard.stop};
    // The job holds its own copy of the command, since it can outlive this frame.
    auto running = rt::run_blocking(pool_, [command] { return platform::run_process(command); });
    auto ran = co_await std::move(running);
    if (!ran) co_return std::make_error_code(std::errc::operation_canceled);
    co_return std::move(*ran);
  }

  rt::Task<std::unique_ptr<AdbStream>> stream(std::filesystem::path program,
                                              std::vector<std::string> arguments) override {
    auto ex = co_await boost::asio::this_coro::executor;
    auto stop = std::make_shared<platform::ProcessStop>();
    auto [tx, rx] = rt::unbounded_channel<StreamItem>();
    platform::ProcessCommand command{program.string(), std::move(arguments), platform::kNoProcessTimeLimit,
                                     platform::kDefaultProcessOutputCap, stop};
    // The child's end closes the queue: the sender goes with the call.
    auto sender = std::make_shared<rt::Sender<StreamItem>>(std::move(tx));
    auto running = rt::run_blocking(pool_, [command, sender] {
      const platform::OutputSink sink = [&](std::string_view chunk) {
        // The chunk is only a view, so it is copied into the queue; the result tells the runner
        // whether the queue took it.
        return static_cast<bool>(sender->offer(StreamItem(std::string(chunk))));
      };
      auto ran = platform::run_process_streaming(command, sink);
      // Queued before the sender is reset, so the reader gets the error first and the end after
      // it.
      if (!ran) (void)sender->offer(StreamItem(ran.error()));
      // Resets the sender itself, not the shared pointer, so the queue closes here even if another
      // copy of the job still holds the pointer.
      sender->reset();
      return 0;
    });
    // Awaited in a task of its own so that stream() returns while the child runs. The job is
    // passed as a parameter because a capture would die with the temporary lambda.
    rt::spawn(ex, [](auto running) -> rt::Task<void> { (void)co_await std::move(running); }(std::move(running)));
    co_return std::make_unique<ProcessAdbStream>(std::move(stop), std::move(rx));
  }

 private:
  rt::WorkerPool pool_;
};

}  // namespace

std::shared_ptr<AdbExec> process_adb_exec(rt::WorkerPool pool) {
  return std::make_shared<ProcessAdbExec>(std::move(pool));
}

}  // namespace vhb::transport_usb
