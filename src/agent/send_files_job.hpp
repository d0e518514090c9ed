#pragma once
// The agent's side of sending files: the job that the send_files and
// resend_transfer methods await (its registration under the caller's
// transfer id for cancel_transfer, the history record, the reply), and the
// checks that resend_transfer makes before it starts one.
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "identity/device_id.hpp"
#include "rt/task.hpp"
#include "transfer/send_item.hpp"
#include "transfer/transfer_summary.hpp"

namespace vhb::agent {

using transfer::SendItem;

// Sends `items` to `device` and waits for the end; the summary or the error
// text. Registered while it runs under `transfer_id` (when given) and, once
// the node has built the manifest, under the transfer's own id (the one its
// progress events carry); each entry goes when the job ends, unless a later
// job of that id has taken it.
rt::Task<TextResult<transfer::TransferSummary>> send_files_job(std::shared_ptr<Agent> agent, identity::DeviceId device,
                                                               std::vector<SendItem> items,
                                                               std::optional<std::string> transfer_id);

// The running_transfers table: a job's token goes in under its id (a later
// job of the same id replaces it) and comes out only while it is still there.
rt::CancellationToken register_transfer(Agent& agent, const std::string& transfer_id);
void unregister_transfer(Agent& agent, const std::string& transfer_id, const rt::CancellationToken& token);

// Stops the send registered under `transfer_id` (the caller's id or the
// transfer's own); false when none is.
bool cancel_transfer(Agent& agent, const std::string& transfer_id);

// The first item whose metadata cannot be read (links followed). Blocking: a worker's call.
const SendItem* find_unreadable_path(std::span<const SendItem> items,
                                     std::source_location caller = std::source_location::current());
// The first item outside every root, compared by canonical path component by
// component; roots that cannot be made canonical are left out, and with none
// left the first item is outside. Blocking: a worker's call.
const SendItem* find_path_outside_roots(std::span<const SendItem> items, std::span<const std::filesystem::path> roots,
                                        std::source_location caller = std::source_location::current());

}  // namespace vhb::agent
