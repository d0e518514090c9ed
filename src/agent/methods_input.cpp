// The remote input methods: input_start opens an input session on another
// device, input_events sends into it, input_stop ends it.
#include "agent/method_table.hpp"
#include "agent/remote_input.hpp"

namespace vhb::agent {

namespace {

rt::Task<TextResult<nlohmann::json>> input_start(std::shared_ptr<Agent> agent, req::InputStart params) {
  auto device = agent->resolve_device(params.device);
  if (!device) co_return refuse<nlohmann::json>(device.error());
  // No lock while connecting and waiting: several starts may wait side by side.
  auto starting = start_remote_input(agent->node, *device);
  auto started = co_await std::move(starting);
  if (!started) co_return refuse<nlohmann::json>(started.error().display());
  std::string id = new_input_session_id();
  auto guard = co_await agent->input_sessions.mutex.lock();
  agent->input_sessions.open.insert_or_assign(id, std::move(*started));
  co_return json_reply(std::move(id));
}

rt::Task<TextResult<nlohmann::json>> input_events(std::shared_ptr<Agent> agent, req::InputEvents params) {
  auto guard = co_await agent->input_sessions.mutex.lock();
  auto& open = agent->input_sessions.open;
  auto entry = open.find(params.session);
  if (entry == open.end()) co_return refuse<nlohmann::json>(std::string(kUnknownInputSession));
  auto sending = send_input_events(entry->second, std::move(params.events));
  auto sent = co_await std::move(sending);
  if (sent) co_return json_reply(true);
  // The session is over: the client hears it here and in the push.
  std::string reason = sent.error().display();
  open.erase(entry);
  agent->push(AgentEvent{AgentEvent::SessionEnded{params.session, reason}});
  co_return refuse<nlohmann::json>(std::move(reason));
}

rt::Task<TextResult<nlohmann::json>> input_stop(std::shared_ptr<Agent> agent, req::InputStop params) {
  auto guard = co_await agent->input_sessions.mutex.lock();
  auto found = agent->input_sessions.open.extract(params.session);
  if (!found.empty()) {
    auto closing = close_remote_input(std::move(found.mapped()));
    co_await std::move(closing);
  }
  co_return json_reply(true);
}

}  // namespace

void add_input_methods(MethodTable& table) {
  table.set<req::InputStart>(input_start);
  table.set<req::InputEvents>(input_events);
  table.set<req::InputStop>(input_stop);
}

}  // namespace vhb::agent
