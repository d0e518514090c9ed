// The file sending methods: send_files, cancel_transfer and resend_transfer.
// The send itself is the send-files job; these are the checks around it.
#include "agent/method_table.hpp"
#include "agent/replies.hpp"
#include "agent/send_files_job.hpp"
#include "node/node.hpp"

namespace vhb::agent {

namespace {

// Turns the paths into items and leaves the rest to the job, whose result has this method's own
// type and is returned as it is, refusals included.
rt::Task<TextResult<transfer::TransferSummary>> send_files(std::shared_ptr<Agent> agent, req::SendFiles params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<transfer::TransferSummary>(device.error());
  std::vector<SendItem> items;
  // The paths are moved out of the request, so params.paths holds nothing useful after this loop.
  // The flag is true here and false for items sent again from the history.
  for (auto& path : params.paths) items.push_back(SendItem{std::move(path), true});
  auto sending = send_files_job(agent, *device, std::move(items), std::move(params.transfer_id));
  co_return co_await std::move(sending);
}

rt::Task<TextResult<nlohmann::json>> cancel(std::shared_ptr<Agent> agent, req::CancelTransfer params) {
  co_return json_reply(cancel_transfer(*agent, params.transfer_id));
}

// The items of a history record that can be sent again, or why none can:
// each is looked at on the disk, on the pool.
rt::Task<TextResult<std::vector<SendItem>>> resendable_items(std::shared_ptr<Agent> agent,
                                                             transfer::TransferRecord record) {
  std::vector<SendItem> items;
  // A file without a path in the record is skipped, so a record with three files and one empty
  // path gives two items.
  for (const auto& f : record.files)
    if (!f.path.empty()) items.push_back(SendItem{f.path, false});
  if (items.empty()) {
    co_return refuse<std::vector<SendItem>>("nothing from this transfer was saved, so it cannot be sent again");
  }
  // Only what this device received into its own folders goes out again.
  std::optional<std::vector<std::filesystem::path>> roots;
  // For a transfer this device sent, roots stays empty and the folder check is skipped. For a
  // received one the download and backup folders count, and the drop folder too when there is a
  // drop store.
  if (record.direction == transfer::TransferDirection::receive) {
    roots.emplace({agent->node->config.download_dir, agent->node->config.backup_dir});
    if (agent->node->drop_store) roots->push_back(agent->node->drop_store->drop_files_dir());
  }
  auto checking =
      rt::run_blocking(agent->node->workers, [items = std::move(items), roots = std::move(roots)]() mutable {
        // Existence comes first, so a file that is both gone and outside the folders is reported
        // as gone. One bad item refuses the whole resend; nothing is sent in part.
        if (const SendItem* gone = find_unreadable_path(items))
          return refuse<std::vector<SendItem>>(gone->path + " no longer exists");
        if (roots) {
          if (const SendItem* outside = find_path_outside_roots(items, *roots))
            return refuse<std::vector<SendItem>>(outside->path +
                                                 " is outside the download folder and cannot be sent again");
        }
        // Moving the items out of the capture is what needs the lambda to be mutable. The pointers
        // found above point into this vector, so their texts are built before it moves.
        return reply(std::move(items));
      });
  auto checked = co_await std::move(checking);
  if (!checked) co_return refuse<std::vector<SendItem>>("the agent is shutting down");
  co_return std::move(*checked);
}

// Looks up the record, picks the device, checks the files and runs the same job as send_files. The
// original peer is the default target; a device in the request replaces it, and if that one does
// not resolve the request is refused without falling back to the peer.
rt::Task<TextResult<nlohmann::json>> resend_transfer(std::shared_ptr<Agent> agent, req::ResendTransfer params) {
  auto record = agent->history->get(params.id);
  if (!record) co_return refuse<nlohmann::json>("this transfer is no longer in the history");
  identity::DeviceId device = record->peer;
  if (params.device) {
    auto resolved = agent->resolve_device(*params.device);
    if (!resolved) co_return refuse<nlohmann::json>(resolved.error());
    device = *resolved;
  }
  auto checking = resendable_items(agent, *record);
  auto items = co_await std::move(checking);
  if (!items) co_return refuse<nlohmann::json>(items.error());
  auto sending = send_files_job(agent, device, std::move(*items), std::move(params.transfer_id));
  auto sent = co_await std::move(sending);
  if (!sent) co_return refuse<nlohmann::json>(sent.error());
  // The sending is over by now, so a refusal from here concerns the writing of the reply, not the
  // transfer.
  auto written = transfer_summary_to_value(*sent);
  if (!written) co_return refuse<nlohmann::json>(written.error().display());
  co_return json_reply(std::move(*written));
}

}  // namespace

void add_transfer_methods(MethodTable& table) {
  table.set<req::SendFiles>(&send_files);
  table.set<req::CancelTransfer>(&cancel);
  table.set<req::ResendTransfer>(&resend_transfer);
}

}  // namespace vhb::agent
