#pragma once
// Turns the node's reports of received transfers into history records: the
// progress reports fill the in-flight table, the end (done or failed) books
// one record. Sent transfers are the send job's to record.
#include <memory>
#include <string>

#include "agent/transfer_history.hpp"
#include "node/node.hpp"
#include "rt/broadcast.hpp"

namespace vhb::agent {

// The trusted device's stored name, or its id's text when the node is gone
// or the device is not trusted.
std::string peer_display_name(const std::weak_ptr<node::Node>& node, const identity::DeviceId& device);

// One event's effect on the history.
rt::Task<void> record_transfer_event(node::NodeEvent event, std::shared_ptr<TransferHistory> history,
                                     std::weak_ptr<node::Node> node);

// Handles the events one at a time, in order, until the channel closes;
// events lost to lag are not recorded.
rt::Task<void> history_recorder_task(rt::BroadcastReceiver<node::NodeEvent> events,
                                     std::shared_ptr<TransferHistory> history, std::weak_ptr<node::Node> node);

}  // namespace vhb::agent
