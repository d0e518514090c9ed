// disconnect, set_grant, rename_device, set_blocked, revoke and rename_self.
// Each resolves its selector before it changes anything; set_grant judges its
// capability and grant texts even before that.
#include "agent/method_table.hpp"
#include "agent/request_helpers.hpp"

namespace vhb::agent {

namespace {

// The match is exact and case-sensitive, so "Allow", " ask" or an empty string all end in "invalid
// grant". No text falls back to a default grant.
TextResult<trust::Grant> parse_grant(const std::string& text) {
  if (text == "allow") return trust::Grant::Allow;
  if (text == "ask") return trust::Grant::Ask;
  if (text == "deny") return trust::Grant::Deny;
  return refuse<trust::Grant>("invalid grant");
}

// The agent and params come in by value because a coroutine keeps its own copies across each wait;
// a reference could dangle once the caller has moved on. What the close yields is not looked at,
// so a resolved selector leads to the reply true.
rt::Task<TextResult<nlohmann::json>> disconnect(std::shared_ptr<Agent> agent, req::Disconnect params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  auto closing = agent->node->connections->disconnect(*device);
  co_await std::move(closing);
  co_return json_reply(true);
}

rt::Task<TextResult<nlohmann::json>> set_grant(std::shared_ptr<Agent> agent, req::SetGrant params) {
  // The first bad field decides the refusal: a bad cap together with grant "maybe" reports the
  // capability's error, and an unknown device shows only when both texts are good.
  auto capability = parse_capability(params.cap);
  if (!capability) co_return refuse<nlohmann::json>(capability.error());
  auto grant = parse_grant(params.grant);
  if (!grant) co_return refuse<nlohmann::json>(grant.error());
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  auto setting = agent->node->set_grant(*device, *capability, *grant);
  auto set = co_await std::move(setting);
  if (!set) co_return refuse<nlohmann::json>(set.error().display());
  co_return json_reply(nullptr);
}

// The trust store's own errors, without a prefix.
rt::Task<TextResult<nlohmann::json>> trust_answer(rt::Task<trust::TrustStore::Result<void>> change) {
  // A Result<void> carries no value, so success is told as JSON null and only a failure has text.
  // The task is taken by value and awaited here, which lets rename_device and set_blocked share
  // this ending.
  auto changed = co_await std::move(change);
  if (!changed) co_return refuse<nlohmann::json>(changed.error().display());
  co_return json_reply(nullptr);
}

rt::Task<TextResult<nlohmann::json>> rename_device(std::shared_ptr<Agent> agent, req::RenameDevice params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  // The name is moved into the store's task, so params.name must not be read after this line. It
  // is not checked here; a refusal of the name has to come from the store.
  auto answering = trust_answer(agent->node->trust.async_rename(*device, std::move(params.name)));
  co_return co_await std::move(answering);
}

rt::Task<TextResult<nlohmann::json>> set_blocked(std::shared_ptr<Agent> agent, req::SetBlocked params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  // One request serves both directions: params.blocked is handed on as it is, true or false.
  auto answering = trust_answer(agent->node->trust.async_set_blocked(*device, params.blocked));
  co_return co_await std::move(answering);
}

rt::Task<TextResult<nlohmann::json>> revoke(std::shared_ptr<Agent> agent, req::Revoke params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  // Revoking goes through the node, as set_grant does, and not straight to its trust store like
  // renaming and blocking.
  auto revoking = agent->node->revoke_device(*device);
  auto revoked = co_await std::move(revoking);
  if (!revoked) co_return refuse<nlohmann::json>(revoked.error().display());
  co_return json_reply(nullptr);
}

// This one takes no selector, since it concerns the agent's own node; the only refusal comes from
// the node's rename.
rt::Task<TextResult<nlohmann::json>> rename_self(std::shared_ptr<Agent> agent, req::RenameSelf params) {
  auto renaming = agent->node->rename_self(std::move(params.name));
  auto renamed = co_await std::move(renaming);
  if (!renamed) co_return refuse<nlohmann::json>(renamed.error().display());
  co_return json_reply(nullptr);
}

}  // namespace

// The handlers are local to this file, so a new one can be reached only after it is set here under
// its request type.
void add_device_methods(MethodTable& table) {
  table.set<req::Disconnect>(disconnect);
  table.set<req::SetGrant>(set_grant);
  table.set<req::RenameDevice>(rename_device);
  table.set<req::SetBlocked>(set_blocked);
  table.set<req::Revoke>(revoke);
  table.set<req::RenameSelf>(rename_self);
}

}  // namespace vhb::agent
