// snippets, save_snippet, delete_snippet and sync_snippets: the user's text
// snippets on this device and their exchange with another device.
#include "agent/method_table.hpp"
#include "plus/snippet_store.hpp"

namespace vhb::agent {

namespace {

// Reads the store directly and has nothing to wait for, unlike the three methods below, which go
// through the node.
rt::Task<TextResult<std::vector<plus::Snippet>>> snippets(std::shared_ptr<Agent> agent, req::Snippets) {
  co_return reply(agent->node->snippets->list());
}

// Answers with the snippet the node hands back, not with the request's fields; those have been
// moved from by then.
rt::Task<TextResult<plus::Snippet>> save_snippet(std::shared_ptr<Agent> agent, req::SaveSnippet params) {
  // The task gets a name before it is awaited, as elsewhere in these methods: g++ 12 destroys a
  // temporary argument of a coroutine inside co_await twice.
  auto saving = agent->node->save_snippet(std::move(params.id), std::move(params.title), std::move(params.text));
  auto saved = co_await std::move(saving);
  if (!saved) co_return refuse<plus::Snippet>(saved.error().display());
  co_return reply(std::move(*saved));
}

rt::Task<TextResult<nlohmann::json>> delete_snippet(std::shared_ptr<Agent> agent, req::DeleteSnippet params) {
  auto deleting = agent->node->delete_snippet(std::move(params.id));
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return refuse<nlohmann::json>(deleted.error().display());
  // The node's own result is the reply. A failure has already left as a refusal above, so the two
  // stay distinct for the caller.
  co_return json_reply(*deleted);
}

// The device is resolved first, so an unknown name or id is refused before the exchange begins.
rt::Task<TextResult<nlohmann::json>> sync_snippets(std::shared_ptr<Agent> agent, req::SyncSnippets params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  auto syncing = agent->node->sync_snippets(*device);
  auto changed = co_await std::move(syncing);
  if (!changed) co_return refuse<nlohmann::json>(changed.error().display());
  co_return json_reply(*changed);
}

}  // namespace

void add_snippet_methods(MethodTable& table) {
  table.set<req::Snippets>(snippets);
  table.set<req::SaveSnippet>(save_snippet);
  table.set<req::DeleteSnippet>(delete_snippet);
  table.set<req::SyncSnippets>(sync_snippets);
}

}  // namespace vhb::agent
