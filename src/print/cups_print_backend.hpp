#pragma once
// Printing through the CUPS print system of a Linux desktop. The listing
// asks the server itself (not libcups' destination enumeration, which also
// browses the network); a job is one document of the kind's MIME type with
// the job's options as IPP attributes. Every libcups call runs on the
// worker pool: they block on the server.
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "print/print_backend.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::print {

// How long a printed spool file is kept before it is removed.
inline constexpr std::chrono::seconds kSpoolFileKeep{180};

inline constexpr std::string_view kCupsJobMessage = "sent to the CUPS print system";
// Appended to a refused HWP job's text: Korean for "to print HWP documents,
// install Hancom Office or the free Hancom Office Viewer".
inline constexpr std::string_view kHwpPrintHint =
    " \u2014 HWP \ubb38\uc11c\ub97c \uc778\uc1c4\ud558\ub824\uba74 \ud55c\ucef4\uc624\ud53c\uc2a4 \ub610\ub294 "
    "\ubb34\ub8cc '\ud55c\ucef4\uc624\ud53c\uc2a4 \ubdf0\uc5b4'\ub97c \uc124\uce58\ud558\uc138\uc694";

// The IPP attributes of a job and what they put into effect, from the
// options and what the printer offers.
struct CupsJobSettings {
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::string> applied;
  std::vector<std::string> ignored;
  bool operator==(const CupsJobSettings&) const = default;
};
CupsJobSettings cups_job_settings(const PrintOptions& options, const Printer& printer);

// The MIME type a document of `kind` is sent as.
std::string_view cups_document_format(DocumentKind kind, std::uint8_t first_byte);

class CupsPrintBackend final : public PrintBackend {
 public:
  CupsPrintBackend(rt::Executor executor, rt::WorkerPool workers)
      : executor_(std::move(executor)), workers_(std::move(workers)) {}
  bool available() const override { return true; }
  rt::Task<BackendResult<std::vector<Printer>>> list_printers() override;
  rt::Task<BackendResult<PrintOutcome>> print(PrintJob job) override;
  // Removed kSpoolFileKeep later, so that a print system still reading it
  // is not cut short.
  void release_document(std::filesystem::path path) override;

 private:
  rt::Executor executor_;
  rt::WorkerPool workers_;
};

}  // namespace vhb::print
