#pragma once
// The small callbacks and relays that the local API and the node's own
// exchanges get from the node: each turns a signal of theirs into one node
// event, or asks the organisation policy about a text.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "identity/device_id.hpp"
#include "node/node_event.hpp"

namespace vhb::node {

class Node;

using BackupProgressReport = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Success, or the refusal text of the first sensitive pattern found.
using SensitiveContentCheck = std::function<boost::system::result<void, std::string>(std::string_view text)>;

// backup_progress {peer, done, total}.
BackupProgressReport report_backup_progress(NodeEventSender events, identity::DeviceId peer);
// The current policy's sensitive-text scan, under its read lock.
SensitiveContentCheck check_sensitive_content(std::shared_ptr<Node> node);

}  // namespace vhb::node
