/*
 * Runs a file send from its first check to its history record, and lets others cancel it
 * meanwhile. The job, the node's callback and cancel_transfer meet in agent.transfers, where one
 * token can stand under two ids. Cancelling only signals the token: the job still wakes with the
 * node's result, removes what entries are left, records the outcome if history is enabled, and
 * replies. The two path checks stand apart from this; they block, and return a pointer into the
 * caller's span, or null when every item passes.
 */
#include "agent/send_files_job.hpp"

#include <algorithm>
#include <utility>

#include "agent/history_recorder.hpp"
#include "agent/method_table.hpp"
#include "agent/request_helpers.hpp"
#include "agent/transfer_history.hpp"
#include "node/node.hpp"
#include "rt/clock.hpp"
#include "rt/network_thread.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::agent {

namespace {

// The outcome is held by reference across the awaits, so the caller has to keep it alive until
// this task ends; send_files_job does, by awaiting it with the result in its own frame.
rt::Task<void> record_send(std::shared_ptr<Agent> agent, identity::DeviceId device, std::vector<SendItem> items,
                           std::optional<std::string> transfer_id, std::uint64_t started_at,
                           const node::NodeResult<transfer::TransferSummary>& outcome, bool cancelled,
                           std::optional<std::uint64_t> bytes_done) {
  std::vector<std::filesystem::path> paths;
  for (const auto& item : items) paths.emplace_back(item.path);
  // Building the file entries is handed to a worker, with its own copy of the paths.
  auto listing = rt::run_blocking(agent->node->workers, [paths] {
    std::vector<transfer::HistoryFile> files;
    for (const auto& p : paths) files.push_back(history_file_entry(p));
    return files;
  });
  auto listed = co_await std::move(listing);
  transfer::TransferRecord record;
  record.id = new_history_id();
  record.direction = transfer::TransferDirection::send;
  record.peer = device;
  record.peer_name = peer_display_name(agent->node, device);
  // A failed listing does not stop the record: it goes in without files.
  if (listed) record.files = std::move(*listed);
  record.started_at = started_at;
  record.finished_at = rt::unix_time_s();
  if (outcome) {
    record.transfer_id = outcome->transfer_id;
    record.file_count = outcome->files;
    record.bytes = outcome->bytes;
    record.status = transfer::TransferStatus::done;
    record.resumed_bytes = outcome->resumed_bytes;
  } else {
    record.transfer_id = transfer_id.value_or("");
    record.file_count = items.size();
    // Without a summary the total comes from the listed files: two of 10 and 20 bytes add 30,
    // while bytes_done may say 12. A failed listing adds nothing, though file_count still counts
    // the items asked for.
    for (const auto& f : record.files) record.bytes += f.size;
    record.status = cancelled ? transfer::TransferStatus::cancelled : transfer::TransferStatus::failed;
    record.error = outcome.error().display();
    record.bytes_done = bytes_done.value_or(0);
  }
  auto recording = agent->history->record(std::move(record));
  co_await std::move(recording);
}

}  // namespace

rt::Task<TextResult<transfer::TransferSummary>> send_files_job(std::shared_ptr<Agent> agent, identity::DeviceId device,
                                                               std::vector<SendItem> items,
                                                               std::optional<std::string> transfer_id) {
  if (items.empty()) co_return refuse<transfer::TransferSummary>("nothing to send");
  // Either way the token is a child of agent->stop. Without a caller's id it is in no table until
  // the node reports the transfer's own id.
  const rt::CancellationToken token = transfer_id ? register_transfer(*agent, *transfer_id) : agent->stop.child();
  const std::uint64_t started_at = rt::unix_time_s();
  // Whoever sees the send only through its events (the window's dock) knows
  // it by the transfer's own id: the job answers to that one too.
  auto own_id = std::make_shared<std::string>();
  // Shared with the node, which can fill it during the send; it is read only after the send has
  // ended, for the record of a send that did not finish.
  auto last_done = std::make_shared<std::optional<std::uint64_t>>();
  auto sending = agent->node->send_files(
      device, items, token,
      [agent, token, own_id](const std::string& id) {
        // The same token goes in under the second id, so a cancel by either id reaches this send.
        agent->transfers.insert_or_assign(id, token);
        *own_id = id;
      },
      last_done);
  auto sent = co_await std::move(sending);
  if (transfer_id) unregister_transfer(*agent, *transfer_id, token);
  // Still empty if the callback never ran. If both ids are equal, the first call has removed the
  // entry and this one finds nothing.
  if (!own_id->empty()) unregister_transfer(*agent, *own_id, token);
  if (agent->history && agent->history->is_enabled()) {
    auto recording = record_send(agent, device, items, transfer_id, started_at, sent, token.is_cancelled(), *last_done);
    co_await std::move(recording);
  }
  if (!sent) co_return refuse<transfer::TransferSummary>(sent.error().display());
  co_return reply(std::move(*sent));
}

rt::CancellationToken register_transfer(Agent& agent, const std::string& transfer_id) {
  rt::CancellationToken token = agent.stop.child();
  agent.transfers.insert_or_assign(transfer_id, token);
  return token;
}

// Only while the entry is still this job's: a later job under the same id
// replaced it and must stay cancellable.
void unregister_transfer(Agent& agent, const std::string& transfer_id, const rt::CancellationToken& token) {
  auto it = agent.transfers.find(transfer_id);
  if (it != agent.transfers.end() && it->second.same_as(token)) agent.transfers.erase(it);
}

bool cancel_transfer(Agent& agent, const std::string& transfer_id) {
  std::optional<rt::CancellationToken> token;
  auto it = agent.transfers.find(transfer_id);
  if (it == agent.transfers.end()) return false;
  // Copied out first, since the erase destroys the entry. With the entry gone before the signal, a
  // repeated cancel under this id returns false, and the job's own unregister_transfer finds
  // nothing to remove.
  token = it->second;
  agent.transfers.erase(it);
  token->cancel();
  return true;
}

const SendItem* find_unreadable_path(std::span<const SendItem> items, std::source_location caller) {
  rt::forbid_on_network_thread("agent::find_unreadable_path", caller);
  for (const auto& item : items) {
    // Only metadata is asked for and nothing is opened, so a file whose contents are barred can
    // still pass.
    std::error_code ec;
    (void)std::filesystem::status(item.path, ec);
    if (ec) return &item;
  }
  return nullptr;
}

const SendItem* find_path_outside_roots(std::span<const SendItem> items, std::span<const std::filesystem::path> roots,
                                        std::source_location caller) {
  rt::forbid_on_network_thread("agent::find_path_outside_roots", caller);
  std::vector<std::filesystem::path> canonical_roots;
  for (const auto& root : roots) {
    std::error_code ec;
    auto c = std::filesystem::canonical(root, ec);
    if (!ec) canonical_roots.push_back(std::move(c));
  }
  // Comes before the test for roots: with no items, data() need not be null and would point at no
  // element.
  if (items.empty()) return nullptr;
  if (canonical_roots.empty()) return items.data();
  for (const auto& item : items) {
    std::error_code ec;
    const auto c = std::filesystem::canonical(item.path, ec);
    // A path that cannot be resolved, such as a missing file, counts as outside.
    if (ec) return &item;
    // Both sides are resolved, so links and ".." cannot hide the real place: under root /a/b, the
    // item /a/b/../c becomes /a/c and is returned. One matching root is enough.
    const bool inside = std::any_of(canonical_roots.begin(), canonical_roots.end(),
                                    [&](const auto& root) { return path_is_within(c, root); });
    if (!inside) return &item;
  }
  return nullptr;
}

}  // namespace vhb::agent
