#pragma once
// The node's print service: serves print streams with the print subsystem's
// exchange, its blocking steps on the node's worker pool.
#include "node/print_service.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::node {

class StreamPrintService final : public PrintService {
 public:
  explicit StreamPrintService(rt::WorkerPool workers) : workers_(std::move(workers)) {}
  rt::Task<PrintOutcome> serve_print_stream(session::SessionStream stream, identity::DeviceInfo peer,
                                            std::shared_ptr<PrintBackend> backend,
                                            std::filesystem::path spool_dir) override;

 private:
  rt::WorkerPool workers_;
};

}  // namespace vhb::node
