#pragma once
// The part of a serving device that knows its printers and puts a spooled
// document on one of them. The print service only talks to this interface;
// its failures are texts that travel back to the other device as they are.
#include <boost/system/result.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/print_job.hpp"
#include "print/printer.hpp"
#include "rt/task.hpp"

namespace vhb::print {

// What an engine did with a job: the service turns it into the PrintResult.
struct PrintOutcome {
  std::string message{};               // e.g. "sent to the CUPS print system"
  std::vector<std::string> applied{};  // e.g. "copies=2"
  std::vector<std::string> ignored{};  // e.g. "duplex"
  std::optional<std::string> job{};    // the print system's job id, when known
  bool operator==(const PrintOutcome&) const = default;
};

template <class T>
using BackendResult = boost::system::result<T, std::string>;

inline constexpr std::string_view kPrintingUnavailableHere = "printing is not available on this device";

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
