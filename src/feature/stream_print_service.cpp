/*
 * Runs a print stream through the print subsystem and translates its outcome: an error passes
 * through, an empty success stays empty, and a summary becomes a PrintReport.
 */
#include "feature/stream_print_service.hpp"

#include <utility>

#include "print/print_service.hpp"

namespace vhb::feature {

rt::Task<PrintOutcome> StreamPrintService::serve_print_stream(session::SessionStream stream, identity::DeviceInfo,
                                                              std::shared_ptr<PrintBackend> backend,
                                                              std::filesystem::path spool_dir) {
  auto serving = print::serve_print_stream(std::move(stream), std::move(backend), std::move(spool_dir), workers_);
  auto served = co_await std::move(serving);
  if (!served) co_return served.error();
  // Success may still hold no summary; both layers must be checked before the double dereference
  // below.
  if (!*served) co_return std::optional<PrintReport>{};
  auto& summary = **served;
  co_return std::optional<PrintReport>(PrintReport{std::move(summary.document), std::move(summary.result.printer),
                                                   summary.result.ok, std::move(summary.result.message)});
}

}  // namespace vhb::feature
