// The audit log's appends from a coroutine, kept apart from its plain code.
#include "audit/audit_log.hpp"
#include "log/log.hpp"

namespace vhb::audit {

rt::Task<void> async_append_audit_entry(std::shared_ptr<AuditLog> log, std::string kind,
                                        std::optional<std::string> peer, nlohmann::json detail) {
  if (!log->enabled()) co_return;
  if (!log->lane()) {
    log->append_audit_entry(kind, std::move(peer), std::move(detail));
    co_return;
  }
  // The job owns the log pointer and its arguments, so they stay valid however long it waits in
  // the lane.
  auto appending = rt::run_blocking(
      *log->lane(), [log, kind = std::move(kind), peer = std::move(peer), detail = std::move(detail)]() mutable {
        log->append_audit_entry(kind, std::move(peer), std::move(detail));
      });
  // False means the pool has stopped; the warning repeats the text used for a failed write, so one
  // search finds both losses.
  if (!co_await std::move(appending)) {
    VHB_LOG_WARN("vhb_plus::audit", "audit log write failed", log::field("error", "the worker pool has stopped"));
  }
}

}  // namespace vhb::audit
