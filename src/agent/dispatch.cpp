/*
 * Carries out local API requests by looking the method up in one table and running the entry
 * found. A JSON request is read first and then takes the same path as one already typed.
 */
#include "agent/dispatch.hpp"

#include <fmt/format.h>

namespace vhb::agent {

// Built on the first call and shared from then on; the language makes that first call safe across
// threads. A new method group must be added here to be reachable.
const MethodTable& method_table() {
  static const MethodTable table = [] {
    MethodTable t;
    add_state_methods(t);
    add_pairing_methods(t);
    add_device_methods(t);
    add_history_methods(t);
    add_notification_methods(t);
    add_shared_methods(t);
    add_input_methods(t);
    add_camera_methods(t);
    add_clipboard_methods(t);
    add_print_methods(t);
    add_search_methods(t);
    add_snippet_methods(t);
    add_sync_methods(t);
    add_transfer_methods(t);
    add_wifi_methods(t);
    add_share_methods(t);
    add_find_lock_methods(t);
    add_team_methods(t);
    add_cert_methods(t);
    return t;
  }();
  return table;
}

rt::Task<DispatchResult> dispatch_agent_request(std::shared_ptr<Agent> agent, Request request) {
  const auto* entry = method_table().find(request.method_index());
  if (!entry) {
    co_return DispatchResult(boost::system::in_place_error,
                             fmt::format("{} is not available in this build", request.method_name()));
  }
  // The entry points into the static table, so it stays valid while the method runs. The request
  // is moved only now, after its index was read.
  auto running = (*entry)(std::move(agent), std::move(request));
  co_return co_await std::move(running);
}

rt::Task<DispatchResult> handle_agent_request(std::shared_ptr<Agent> agent, nlohmann::json request) {
  auto read = read_request(request, Entry::ipc);
  if (!read) co_return DispatchResult(boost::system::in_place_error, "bad request: " + read.error().display());
  auto dispatching = dispatch_agent_request(std::move(agent), std::move(*read));
  co_return co_await std::move(dispatching);
}

}  // namespace vhb::agent
