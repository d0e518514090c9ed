#pragma once
// What the back ends of real print systems share: they are available, and
// a printed spool file stays a while, so that a print system still reading
// it is not cut short.
#include <chrono>
#include <filesystem>

#include "print/print_backend.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::print {

inline constexpr std::chrono::seconds kSpoolFileKeep{180};

class SpoolKeepingBackend : public PrintBackend {
 public:
  SpoolKeepingBackend(rt::Executor executor, rt::WorkerPool workers)
      : executor_(std::move(executor)), workers_(std::move(workers)) {}
  bool available() const override { return true; }
  // Returns at once; the file goes kSpoolFileKeep later by the current
  // clock, on the workers. One that cannot be removed is left, silently.
  void release_document(std::filesystem::path path) override;

 protected:
  rt::Executor executor_;
  rt::WorkerPool workers_;
};

}  // namespace vhb::print
