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

#include "print/print_hints.hpp"
#include "print/spool_keeping_backend.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::print {

inline constexpr std::string_view kCupsJobMessage = "sent to the CUPS print system";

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

class CupsPrintBackend final : public SpoolKeepingBackend {
 public:
  using SpoolKeepingBackend::SpoolKeepingBackend;
  rt::Task<BackendResult<std::vector<Printer>>> list_printers() override;
  rt::Task<BackendResult<PrintOutcome>> print(PrintJob job) override;
};

}  // namespace vhb::print
