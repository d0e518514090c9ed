/*
 * Removes a printed spool file from a spawned task, on the worker pool, after a delay.
 */
#include "print/spool_keeping_backend.hpp"

#include <system_error>

#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::print {

void SpoolKeepingBackend::release_document(std::filesystem::path path) {
  // Path and workers are parameters, not captures: the lambda object is gone before the coroutine
  // resumes.
  rt::spawn(executor_, [](std::filesystem::path path, rt::WorkerPool workers) -> rt::Task<void> {
    (void)co_await rt::sleep_for(kSpoolFileKeep);
    auto removing = rt::run_blocking(workers, [path] {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    });
    (void)co_await std::move(removing);
  }(std::move(path), workers_));
}

}  // namespace vhb::print
