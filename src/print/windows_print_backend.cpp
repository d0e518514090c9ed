/*
 * Turns a print job into a run of one or more engines and reports the first success or the
 * gathered failures. Text and HWP jobs go straight to the shell; for other kinds engine_order
 * fixes the sequence and print_with_engines walks it. The native engine blocks, so it runs on a
 * worker thread through attempt_native, whose answer decides whether the walk may go on. Failures
 * that allow another attempt are collected in order and joined into one message once the shell has
 * failed too.
 */
#include "print/windows_print_backend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "codec/text.hpp"
#include "log/log.hpp"
#include "print/shell_engine.hpp"
#include "print/sumatra_engine.hpp"
#include "print/windows_printer_list.hpp"

namespace vhb::print {

namespace {

constexpr std::string_view kBackendLogTarget = "vhb_print::backend";
constexpr std::string_view kNoNativePlatform = "native printing is not part of this build";

using Outcome = BackendResult<PrintOutcome>;

Outcome failure(std::string text) { return Outcome(boost::system::in_place_error, std::move(text)); }

// The native attempt as it came back from its blocking thread: its result,
// or why the thread's task itself ended abnormally.
struct NativeAttempt {
  // Empty exactly when the attempt ended abnormally; only then does `abnormal` hold the reason.
  std::optional<boost::system::result<PrintOutcome, NativePrintFailure>> result;
  std::string abnormal;
};

// Runs on the worker thread. An empty factory gives an ordinary failure with `started` false, so
// the caller moves on to the next engine. A null platform or a std::exception leaves `result`
// empty instead, which ends the whole job.
NativeAttempt attempt_native(const NativePlatformFactory& factory, const std::string& path_text,
                             const PrintDocument& document, const std::string& printer, const PrintOptions& options) {
  if (!factory)
    return {boost::system::result<PrintOutcome, NativePrintFailure>(
                boost::system::in_place_error, NativePrintFailure{std::string(kNoNativePlatform), false}),
            {}};
  try {
    auto platform = factory();
    if (!platform) return {std::nullopt, "no native print platform"};
    return {print_native(*platform, path_text, document, printer, options), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

std::string joined(const std::vector<std::string>& failures) {
  return fmt::format("{}", fmt::join(failures, kEngineFailureSeparator));
}

}  // namespace

// The preferred engine goes first and the fixed order native, sumatra, shell fills in the rest
// without duplicates. " Shell" with SumatraPDF found gives shell, native, sumatra; "sumatra"
// without it gives native, shell. Unknown words change nothing.
std::vector<PrintEngine> engine_order(std::optional<std::string_view> preference, bool sumatra_found) {
  std::vector<PrintEngine> order;
  if (preference) {
    const auto wanted = codec::to_lowercase(codec::trim_white_space(*preference));
    if (wanted == "shell") order.push_back(PrintEngine::shell);
    if (wanted == "sumatra" && sumatra_found) order.push_back(PrintEngine::sumatra);
  }
  const auto append = [&order](PrintEngine e) {
    if (std::find(order.begin(), order.end(), e) == order.end()) order.push_back(e);
  };
  append(PrintEngine::native);
  if (sumatra_found) append(PrintEngine::sumatra);
  append(PrintEngine::shell);
  return order;
}

// Both parameters are taken by value because they must live in the coroutine's frame across every
// co_await.
rt::Task<Outcome> print_with_engines(WindowsEngines engines, PrintJob job) {
  const std::string path_text = codec::utf8_lossy(job.path.string());
  if (job.document.kind == DocumentKind::text || job.document.kind == DocumentKind::hwp) {
    auto printing = shell_print(engines.run, path_text, job.document, job.printer, job.options);
    co_return co_await std::move(printing);
  }
  // Looked up once: has_value() decides whether engine_order may list sumatra, which is what makes
  // `*sumatra` valid in that case below.
  const auto sumatra = find_sumatra_pdf(engines.environment);
  auto preference = engines.environment(kPrintEngineVariable);
  // A preference that is not valid UTF-8 counts as unset.
  if (preference && !codec::is_valid_utf8(*preference)) preference.reset();
  std::vector<std::string> failures;
  for (const auto engine : engine_order(preference, sumatra.has_value())) {
    switch (engine) {
      case PrintEngine::native: {
        // The closure copies the factory, path and job, so the worker thread refers to nothing in
        // this coroutine's frame and `job` stays intact for later engines.
        auto running = rt::run_blocking(engines.workers, [factory = engines.native, path_text, job] {
          return attempt_native(factory, path_text, job.document, job.printer, job.options);
        });
        auto ran = co_await std::move(running);
        // Without a NativeAttempt there is no `started` flag to show that nothing was printed, so
        // the job ends here instead of trying another engine.
        if (!ran)
          co_return failure(fmt::format("native printing stopped: {}", ran.error() == rt::BlockingError::cancelled
                                                                           ? "the task was cancelled"
                                                                           : "the worker pool has stopped"));
        if (!ran->result) co_return failure(fmt::format("native printing stopped: {}", ran->abnormal));
        auto& result = *ran->result;
        if (result) co_return std::move(*result);
        // Once printing has started, another engine could put the same pages out a second time.
        if (result.error().started) co_return failure(std::move(result.error().message));
        VHB_LOG_INFO(kBackendLogTarget,
                     fmt::format("native printing unavailable, trying next: {}", result.error().message));
        failures.push_back("Windows: " + result.error().message);
        break;
      }
      case PrintEngine::sumatra: {
        auto printing = print_with_sumatra(engines.run, *sumatra, path_text, job.printer, job.options);
        auto printed = co_await std::move(printing);
        if (printed) co_return printed;
        failures.push_back("SumatraPDF: " + printed.error());
        break;
      }
      case PrintEngine::shell: {
        auto printing = shell_print(engines.run, path_text, job.document, job.printer, job.options);
        auto printed = co_await std::move(printing);
        if (printed) co_return printed;
        // The shell's failure is final and comes last in the joined text, as in "Windows: a;
        // SumatraPDF: b; c".
        failures.push_back(printed.error());
        co_return failure(joined(failures));
      }
    }
  }
  co_return failure(joined(failures));
}

rt::Task<BackendResult<std::vector<Printer>>> WindowsPrintBackend::list_printers() {
  return list_windows_printers(engines_.run);
}

// Passes a copy of engines_, so the running job does not depend on this object's member.
rt::Task<Outcome> WindowsPrintBackend::print(PrintJob job) { return print_with_engines(engines_, std::move(job)); }

}  // namespace vhb::print
