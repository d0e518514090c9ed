// The rpc row: a local API request of the page, sent to the node through the
// back end the window has at the moment.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "codec/error.hpp"
#include "shell/command_table.hpp"

namespace vhb::shell {

namespace {

// The local API methods the window never calls: refused here so that a page
// gone wrong cannot stop the node or inject input through the window.
constexpr std::array<std::string_view, 9> kNotForTheWindow = {
    "status",     "discovered",      "send_notification", "input_start", "input_events",
    "input_stop", "resend_transfer", "history_has_path",  "shutdown"};

// The request is handed whole to the local API's own request reader.
void rpc(const CommandContext& context, const nlohmann::json& args, CommandDone done) {
  constexpr std::string_view kCommand = "rpc";
  auto it = args.is_object() ? args.find("req") : args.end();
  if (it == args.end()) {
    return done(command_error(invalid_args_text("req", kCommand, codec::missing_field("req").display())));
  }
  auto request = read_rpc_request(*it);
  if (!request) return done(command_error(request.error()));
  // The read lock is held only for the clone; the call finishes on it even
  // when the relay replaces the back end meanwhile.
  agent::Backend backend = context.bridge->backend();
  boost::asio::co_spawn(
      context.io,
      [backend = std::move(backend), request = std::move(*request), done = std::move(done)]() -> rt::Task<void> {
        auto asking = agent::agent_request(backend, request);
        auto reply = co_await std::move(asking);
        if (reply) {
          done(command_reply(reply->dump()));
        } else {
          done(command_error(reply.error()));
        }
      },
      boost::asio::detached);
}

}  // namespace

boost::system::result<agent::Request, std::string> read_rpc_request(const nlohmann::json& req) {
  auto request = agent::read_request(req, agent::Entry::desktop);
  if (!request) return "bad request: " + request.error().display();
  std::string_view method = request->method_name();
  if (std::find(kNotForTheWindow.begin(), kNotForTheWindow.end(), method) != kNotForTheWindow.end()) {
    return fmt::format("bad request: {} is not available to the desktop window", method);
  }
  return std::move(*request);
}

void add_rpc_commands(CommandTable& table) { table.set_raw("rpc", rpc); }

}  // namespace vhb::shell
