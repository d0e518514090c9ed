#pragma once
// The back end of a Windows PC: printers from PowerShell, and three engines
// tried in turn for PDF and images (native printing, SumatraPDF when it is
// installed, the shell), the shell alone for text and HWP. What touches
// Windows sits behind the command runner, the environment and the native
// platform, so the engine choice runs as plain code anywhere.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/native_print_job.hpp"
#include "print/spool_keeping_backend.hpp"
#include "print/print_command_runner.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::print {

enum class PrintEngine : std::uint8_t { native = 0, sumatra = 1, shell = 2 };

// Names the engine to try first ("sumatra" or "shell").
inline constexpr std::string_view kPrintEngineVariable = "VHB_PRINT_ENGINE";
inline constexpr std::string_view kEngineFailureSeparator = "; ";

std::vector<PrintEngine> engine_order(std::optional<std::string_view> preference, bool sumatra_found);

// A fresh native platform for one job attempt; empty where this build has none.
using NativePlatformFactory = std::function<std::unique_ptr<NativePrintPlatform>()>;

struct WindowsEngines {
  rt::WorkerPool workers;  // the native engine blocks one of them per job
  PrintCommandRunner run;
  EnvironmentLookup environment;
  NativePlatformFactory native{};
};

rt::Task<BackendResult<PrintOutcome>> print_with_engines(WindowsEngines engines, PrintJob job);

class WindowsPrintBackend final : public SpoolKeepingBackend {
 public:
  WindowsPrintBackend(rt::Executor executor, WindowsEngines engines)
      : SpoolKeepingBackend(std::move(executor), engines.workers), engines_(std::move(engines)) {}
  rt::Task<BackendResult<std::vector<Printer>>> list_printers() override;
  rt::Task<BackendResult<PrintOutcome>> print(PrintJob job) override;

 private:
  WindowsEngines engines_;
};

}  // namespace vhb::print
