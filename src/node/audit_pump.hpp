#pragma once
// Audits what other devices did: one audit entry for each node event of an
// audited kind. What the local user does through the node API is audited by
// those operations themselves.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "audit/audit_log.hpp"
#include "node/node_event.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::node {

// One entry as handed to the audit log, which adds sequence, time and chaining.
struct AuditRecord {
  std::string kind;
  std::optional<std::string> peer;  // the other device's id text
  nlohmann::json detail;            // always an object; keys in byte order
  bool operator==(const AuditRecord&) const = default;
};

// The entry for `event`; none for the kinds that are not audited.
std::optional<AuditRecord> audit_record_for(const NodeEvent& event);

// Appends the entry of each audited event received, in publication order,
// until `node_token` is cancelled or the channel closes. Missed events are not
// audited. Whether auditing is on is the log's business.
rt::Task<void> audit_event_pump(rt::CancellationToken node_token, rt::BroadcastReceiver<NodeEvent> events,
                                std::shared_ptr<audit::AuditLog> log);

}  // namespace vhb::node
