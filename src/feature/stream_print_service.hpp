#pragma once
// The print service handed print streams: serves them with the print
// subsystem's exchange, its blocking steps on the worker pool.
#include "feature/print_services.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::feature {

class StreamPrintService final : public PrintService {
 public:
  explicit StreamPrintService(rt::WorkerPool workers) : workers_(std::move(workers)) {}
  rt::Task<PrintOutcome> serve_print_stream(session::SessionStream stream, identity::DeviceInfo peer,
                                            std::shared_ptr<PrintBackend> backend,
                                            std::filesystem::path spool_dir) override;

 private:
  rt::WorkerPool workers_;
};

}  // namespace vhb::feature
