#pragma once
// The one place local API requests are carried out: the desktop's
// in-process path and the IPC server's request handler both call it and pass
// its answer on unchanged.
#include <memory>

#include "agent/agent.hpp"
#include "agent/method_table.hpp"
#include "agent/request.hpp"

namespace vhb::agent {

// The method's reply, or its error text; a method no group provides answers
// "<method> is not available in this build".
rt::Task<DispatchResult> dispatch_agent_request(std::shared_ptr<Agent> agent, Request request);

// The IPC path: reads the request first; one that cannot be read answers
// "bad request: " and the reader's text without reaching the dispatcher.
rt::Task<DispatchResult> handle_agent_request(std::shared_ptr<Agent> agent, nlohmann::json request);

}  // namespace vhb::agent
