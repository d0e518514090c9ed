/*
 * Builds two callables that keep what they captured by value, so they can run after the function
 * that made them has returned.
 */
#include "node/node_callbacks.hpp"

#include "node/node.hpp"

namespace vhb::node {

BackupProgressReport report_backup_progress(NodeEventSender events, identity::DeviceId peer) {
  return [events = std::move(events), peer](std::uint64_t done, std::uint64_t total) mutable {
    events.send(NodeEvent{NodeEvent::BackupProgress{peer, done, total}});
  };
}

SensitiveContentCheck check_sensitive_content(std::shared_ptr<Node> node) {
  // The capture is a strong reference: a stored check keeps the node alive until that check is
  // dropped.
  return [node = std::move(node)](std::string_view text) -> boost::system::result<void, std::string> {
    auto refusal = node->policy.read([&](const policy::Policy& p) { return p.scan_sensitive_text(text); });
    if (refusal) return boost::system::result<void, std::string>(boost::system::in_place_error, std::move(*refusal));
    return {};
  };
}

}  // namespace vhb::node
