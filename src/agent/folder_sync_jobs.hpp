#pragma once
// What the local API's sync_now and backup run with another device: the
// folder looked up (or listed) first, then the device's session, then the
// sync library's exchange with this node's pool, policy and token. The
// outcome of a sync run from here is published as sync_completed (outgoing).
#include <string>

#include "identity/device_id.hpp"
#include "node/node.hpp"
#include "plus/folder_entry.hpp"
#include "rt/task.hpp"
#include "sync/sync_records.hpp"

namespace vhb::agent {

// One two-way sync of the named folder with the device; at most one at a
// time for each device and folder from this side.
rt::Task<node::NodeResult<sync::SyncStats>> sync_now(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                                     std::string folder);
rt::Task<node::NodeResult<sync::SyncStats>> run_folder_sync(std::shared_ptr<node::Node> node, identity::DeviceId device,
                                                            plus::SyncFolder folder);
// Offers the pictures and videos below `folder` to the device; backup_progress as files go.
rt::Task<node::NodeResult<sync::BackupResult>> backup_folder(std::shared_ptr<node::Node> node,
                                                             identity::DeviceId device, std::string folder);

}  // namespace vhb::agent
