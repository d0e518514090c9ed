// The node's file search and snippet operations: searching another device,
// saving and deleting snippets, and exchanging them with devices.
#include <utility>

#include "connection/connection_state.hpp"
#include "node/node.hpp"
#include "plus/remote_search.hpp"
#include "plus/snippet_exchange.hpp"
#include "plus/snippet_store.hpp"

namespace vhb::node {

using protocol::Capability;

namespace {

// Given when run_blocking hands back no value at all, which keeps a stopped pool apart from an
// error of the store itself; the latter is returned as a feature error.
NodeError cancelled_work() { return NodeError::io(std::make_error_code(std::errc::operation_canceled)); }

// One exchange, its result dropped: the next local change starts new ones.
rt::Task<void> push_snippets(std::shared_ptr<Node> node, identity::DeviceId device) {
  // The shared_ptr parameter lives in this coroutine's frame, so the node stays alive until the
  // exchange has ended.
  auto syncing = node->sync_snippets(device);
  (void)co_await std::move(syncing);
}

}  // namespace

rt::Task<NodeResult<plus::SearchResults>> Node::search_device(identity::DeviceId device, std::string query,
                                                              std::uint32_t limit) {
  auto connecting = connect_for_feature(device, Capability::Search);
  auto session = co_await std::move(connecting);
  // A failed connect already carries a NodeError and passes through unchanged; an error of the
  // search itself is wrapped as a feature error below.
  if (!session) co_return session.error();
  auto searching = plus::remote_search(std::move(*session), std::move(query), limit);
  auto results = co_await std::move(searching);
  if (!results) co_return NodeError::feature(std::move(results).error());
  co_return std::move(*results);
}

rt::Task<NodeResult<plus::Snippet>> Node::save_snippet(std::optional<std::string> id, std::string title,
                                                       std::string text) {
  // The store writes its file: off the network thread.
  auto saving = rt::run_blocking(
      workers, [store = snippets, id = std::move(id), title = std::move(title), text = std::move(text)]() mutable {
        // The lambda is mutable so that id and text can be moved out of its captures, which would
        // otherwise be const.
        return store->save(std::move(id), title, std::move(text));
      });
  auto saved = co_await std::move(saving);
  // Two results are nested here: the outer one tells whether the pool ran the job, the inner one
  // what the store answered. Both must hold before the snippet is read through the double
  // dereference.
  if (!saved) co_return cancelled_work();
  if (!*saved) co_return NodeError::feature(saved->error());
  // Exchanges start only after the store has accepted the change, and they are spawned, so the
  // caller does not wait for them.
  announce_snippets();
  co_return std::move(**saved);
}

rt::Task<NodeResult<bool>> Node::delete_snippet(std::string id) {
  auto deleting = rt::run_blocking(workers, [store = snippets, id = std::move(id)] { return store->remove(id); });
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return cancelled_work();
  if (!*deleted) co_return NodeError::feature(deleted->error());
  // A false from the store is still a success for the caller, but it starts no exchange.
  if (**deleted) announce_snippets();
  co_return **deleted;
}

void Node::announce_snippets() {
  for (const auto& [device, state] : trusted_devices_with_state()) {
    if (state != connection::ConnectionState::Connected || device.blocked) continue;
    const auto grant = device.grants.find(Capability::Snippets);
    // A missing grant counts the same as one that is not Allow: the device is skipped.
    if (grant == device.grants.end() || grant->second != trust::Grant::Allow) continue;
    rt::spawn(executor, push_snippets(shared_from_this(), device.info.device_id));
  }
}

rt::Task<NodeResult<std::uint64_t>> Node::sync_snippets(identity::DeviceId device) {
  auto connecting = connect_for_feature(device, Capability::Snippets);
  auto session = co_await std::move(connecting);
  if (!session) co_return session.error();
  auto exchanging = plus::exchange_snippets(std::move(*session), snippets, workers);
  auto changed = co_await std::move(exchanging);
  if (!changed) co_return NodeError::feature(std::move(changed).error());
  // Emitted on success alone. For an exchange started by push_snippets, which drops the result,
  // this event is how the change count gets out.
  emit(NodeEvent{NodeEvent::SnippetsSynced{device, *changed}});
  co_return *changed;
}

}  // namespace vhb::node
