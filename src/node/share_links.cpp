/*
 * Creates, serves and withdraws links that share one file with a browser. create_share_link stats
 * the file on the worker pool; start_share_link then checks the outcome, makes the credentials,
 * registers a cancellation token under the link's id and spawns share_link_task, which serves the
 * link and reports its end. The table of running links, guarded by its mutex, connects the methods
 * with the task: cancel_share_link takes the entry out and cancels its token, and a link that ends
 * by itself removes its own entry.
 */
#include "node/share_links.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "audit/audit_log.hpp"
#include "codec/text.hpp"
#include "node/node.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "share_link/credentials.hpp"
#include "share_link/run.hpp"
#include "transport_webrtc/gst_peer_connection.hpp"
#include "transport_webrtc_gst/webrtcbin_peer.hpp"

namespace vhb::node {
namespace {

using share_link::ShareCredentials;
using share_link::ShareLinkRun;

// Carries the shared parts the task needs instead of the node, so this struct does not keep the
// node alive.
struct LinkTask {
  std::string id;
  std::string name;
  std::uint64_t bytes = 0;
  std::chrono::seconds lifetime;
  std::shared_ptr<share_link::ShareLinks> links;
  std::shared_ptr<audit::AuditLog> audit;
  NodeEventSender events;
};

// The link's audit entries come from its own task, the first before it
// serves anything: the two are appended in this order whatever the link does.
rt::Task<void> share_link_task(LinkTask link, ShareLinkRun run) {
  // Set before the audit entry is awaited, so the time that takes counts towards the link's
  // lifetime.
  run.deadline = rt::clock().now() + link.lifetime;
  auto creating = audit::async_append_audit_entry(link.audit, "share_link_created", std::nullopt,
                                                  {{"name", link.name}, {"bytes", link.bytes}});
  co_await std::move(creating);
  run.progress = share_progress_reporter(link.id, link.events);
  // Copied before `run` is moved away, because the clean-up below needs it to recognise its own
  // entry.
  const auto token = run.cancel;
  auto serving = share_link::run_share_link(std::move(run));
  auto outcome = co_await std::move(serving);
  {
    // A cancellation has taken the entry out already.
    std::lock_guard lock(link.links->mutex);
    auto it = link.links->running.find(link.id);
    // The id alone is not enough: after a cancellation the same id could have been registered
    // again, and erasing by id would drop the newer link's entry. The enclosing block ends before
    // the next co_await, so the mutex is not held across a suspension.
    if (it != link.links->running.end() && it->second.same_as(token)) link.links->running.erase(it);
  }
  // The byte count stays 0 unless the run succeeded, so a failed link is audited and announced
  // with 0 bytes plus, in the event, its error.
  NodeEvent::ShareFinished finished{link.id, bool(outcome), std::nullopt, 0};
  if (outcome) {
    finished.bytes = outcome->bytes;
  } else {
    finished.error = outcome.error();
  }
  auto auditing =
      audit::async_append_audit_entry(link.audit, "share_link_finished", std::nullopt,
                                      {{"name", link.name}, {"ok", finished.ok}, {"bytes", finished.bytes}});
  co_await std::move(auditing);
  link.events.send(NodeEvent{std::move(finished)});
}

// File names on Linux can hold bytes that are not UTF-8; the lossy conversion gives text that fits
// the JSON audit entries.
std::string file_name_of(const std::filesystem::path& path) { return codec::utf8_lossy(path.filename().native()); }

}  // namespace

std::function<void(std::uint64_t, std::uint64_t)> share_progress_reporter(std::string id, NodeEventSender events) {
  // `id` is copied into each event rather than moved, since the callback runs again for the next
  // report.
  return [id = std::move(id), events = std::move(events)](std::uint64_t sent, std::uint64_t total) mutable {
    events.send(NodeEvent{NodeEvent::ShareProgress{id, sent, total}});
  };
}

rt::Task<NodeResult<ShareLink>> Node::create_share_link(std::filesystem::path path, std::chrono::seconds lifetime) {
  // Keeps the node alive across the suspension below; start_share_link uses its members
  // afterwards.
  const auto self = shared_from_this();
  // The identity key, the local API's token, the trust store and the like
  // are the app's own: a link would hand them to anybody.
  auto own = config.private_dirs;
  own.push_back(config.data_dir);
  auto stating =
      rt::run_blocking(workers, [path, own = std::move(own)] { return share_link::stat_shared_file(path, own); });
  auto stated = co_await std::move(stating);
  if (!stated) co_return NodeError::io(std::make_error_code(std::errc::operation_canceled));
  co_return start_share_link(path, *stated, lifetime);
}

NodeResult<ShareLink> Node::start_share_link(const std::filesystem::path& path, const share_link::SharedFileStat& file,
                                             std::chrono::seconds lifetime) {
  // All checks come before the link is registered, so a refusal leaves no entry and no task
  // behind.
  if (auto allowed = ensure_allowed(protocol::Capability::FileTransfer); !allowed) return allowed.error();
  if (file.error) return NodeError::io(file.error);
  // Folders, FIFOs (whose read would block), sockets and devices are no single file.
  if (!file.regular) return NodeError::feature_message("only single files can be shared by link");
  if (file.app_own) return NodeError::feature_message("files of the app's own data cannot be shared by link");
  if (!config.rendezvous_url) {
    return NodeError::feature(
        session::ExtendedError::not_available("internet connections are turned off on this device"));
  }
  auto client = rendezvous::check_rendezvous_url(executor, *config.rendezvous_url);
  if (!client) return NodeError::feature_message(client.error());
  // Made when the first link needs it, then reused for later links.
  if (!share_peers)
    share_peers = transport_webrtc::gst_peer_connections_for(transport_webrtc_gst::create_webrtcbin_peer, workers);

  const auto site = share_site();
  auto credentials = std::make_shared<const ShareCredentials>(share_link::generate_share_credentials());
  ShareLink link;
  // This prefix of the credentials' id is the link's handle in the table, in its events and for
  // cancel_share_link.
  link.id = credentials->id.substr(0, share_link::kShareLinkIdLength);
  link.url = share_link::share_link_url(*credentials, site);
  // The clamped value feeds both expires_at and the task's deadline. Using the raw `lifetime` for
  // either would let the shown expiry and the real one drift apart.
  const auto held = share_link::clamp_share_lifetime(lifetime);
  link.expires_at = rt::unix_time_s() + static_cast<std::uint64_t>(held.count());

  // A token of its own: shutting the node down does not withdraw the link.
  rt::CancellationToken token;
  {
    std::lock_guard lock(share_links->mutex);
    // Registered before the task is spawned, so the link can be cancelled as soon as its id is
    // returned and the task finds its entry when it ends.
    share_links->running.insert_or_assign(link.id, token);
  }
  const auto name = file_name_of(path);

  ShareLinkRun run(workers);
  run.path = path;
  run.credentials = std::move(credentials);
  run.signaling = std::move(*client);
  run.webrtc = config.webrtc;
  run.new_peer = share_peers;
  run.cancel = token;
  rt::spawn(executor,
            share_link_task(LinkTask{link.id, name, file.size, held, share_links, audit, events}, std::move(run)));
  return link;
}

bool Node::cancel_share_link(std::string_view id) {
  std::lock_guard lock(share_links->mutex);
  auto it = share_links->running.find(id);
  // False covers an unknown id, a link that has ended and one already cancelled, since each of
  // them has no entry.
  if (it == share_links->running.end()) return false;
  // Cancelling only wakes the link's task, which ends on its own.
  it->second.cancel();
  share_links->running.erase(it);
  return true;
}

}  // namespace vhb::node
