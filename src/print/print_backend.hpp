#pragma once
// The part of a serving device that knows its printers and puts a spooled
// document on one of them. The print service only talks to this interface;
// its failures are texts that travel back to the other device as they are.
#include <boost/system/result.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/print_job.hpp"
#include "print/printer.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::print {

// What an engine did with a job: the service turns it into the PrintResult.
struct PrintOutcome {
  std::string message{};  // e.g. "sent to the CUPS print system"
  std::vector<std::string> applied{};  // e.g. "copies=2"
  std::vector<std::string> ignored{};  // e.g. "duplex"
  std::optional<std::string> job{};    // the print system's job id, when known
  bool operator==(const PrintOutcome&) const = default;
};

template <class T>
using BackendResult = boost::system::result<T, std::string>;

inline constexpr std::string_view kPrintingUnavailableHere = "printing is not available on this device";

// Appended to a refused HWP job's text: Korean for "to print HWP documents,
// install Hancom Office or the free Hancom Office Viewer".
inline constexpr std::string_view kHwpPrintHint =
    " \u2014 HWP \ubb38\uc11c\ub97c \uc778\uc1c4\ud558\ub824\uba74 \ud55c\ucef4\uc624\ud53c\uc2a4 \ub610\ub294 "
    "\ubb34\ub8cc '\ud55c\ucef4\uc624\ud53c\uc2a4 \ubdf0\uc5b4'\ub97c \uc124\uce58\ud558\uc138\uc694";

// How long a printed spool file is kept before it is removed, so that a
// print system still reading it is not cut short.
inline constexpr std::chrono::seconds kSpoolFileKeep{180};

class PrintBackend {
 public:
  virtual ~PrintBackend() = default;
  // Whether this device can print at all.
  virtual bool available() const = 0;
  virtual rt::Task<BackendResult<std::vector<Printer>>> list_printers() = 0;
  // The job's path is the spool file; its options name the chosen printer.
  virtual rt::Task<BackendResult<PrintOutcome>> print(PrintJob job) = 0;
  // Called once per spool file after print returned; the back end removes
  // it in its own time. Called on the network thread: must not block long.
  virtual void release_document(std::filesystem::path path) = 0;
};

// A back end of a real print system: available, and its spool files stay
// kSpoolFileKeep after printing so that a print system still reading one is
// not cut short.
class SpoolKeepingBackend : public PrintBackend {
 public:
  SpoolKeepingBackend(rt::Executor executor, rt::WorkerPool workers)
      : executor_(std::move(executor)), workers_(std::move(workers)) {}
  bool available() const override { return true; }
  // Returns at once; the removal runs on the workers, by the current clock.
  // A file that cannot be removed is left, silently.
  void release_document(std::filesystem::path path) override;

 protected:
  rt::Executor executor_;
  rt::WorkerPool workers_;
};

// The default of a node without a print system: no printers, every job
// refused, a spool file removed at once.
class UnavailablePrintBackend final : public PrintBackend {
 public:
  bool available() const override { return false; }
  rt::Task<BackendResult<std::vector<Printer>>> list_printers() override;
  rt::Task<BackendResult<PrintOutcome>> print(PrintJob job) override;
  void release_document(std::filesystem::path path) override;
};

}  // namespace vhb::print
