/*
 * Answers for a device that cannot print: listing succeeds with no printers, so only a job comes
 * back as an error.
 */
#include "print/print_backend.hpp"

#include <system_error>

namespace vhb::print {

rt::Task<BackendResult<std::vector<Printer>>> UnavailablePrintBackend::list_printers() {
  co_return std::vector<Printer>{};
}

rt::Task<BackendResult<PrintOutcome>> UnavailablePrintBackend::print(PrintJob) {
  co_return BackendResult<PrintOutcome>(boost::system::in_place_error, std::string(kPrintingUnavailableHere));
}

void UnavailablePrintBackend::release_document(std::filesystem::path path) {
  // With an error code given, a failed removal is dropped instead of thrown.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace vhb::print
