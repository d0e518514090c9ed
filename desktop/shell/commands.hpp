#pragma once
// The window's command table: every command the page invokes by name with
// an object of named arguments, answered with a JSON value or an error text.
#include <boost/system/result.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "rt/task.hpp"
#include "shell/bridge.hpp"

namespace vhb::shell {

using CommandResult = boost::system::result<nlohmann::json, std::string>;
// Called exactly once: on the invoking thread for the commands that answer at
// once, on the runtime's thread for the ones that wait.
using CommandDone = std::function<void(CommandResult)>;

// A JSON value converts to anything, the error text included: say which.
inline CommandResult command_ok(nlohmann::json value) {
  return CommandResult(boost::system::in_place_value, std::move(value));
}
inline CommandResult command_error(std::string text) {
  return CommandResult(boost::system::in_place_error, std::move(text));
}

struct CommandContext {
  rt::Executor io;
  std::shared_ptr<Bridge> bridge;
  // Starts the user's browser on an address; the error is the opener's text.
  std::function<boost::system::result<void, std::string>(const std::string&)> open_url;
};

void desktop_invoke_handler(const CommandContext& context, std::string_view name, const nlohmann::json& args,
                            CommandDone done);

// The checks of the commands that open pages, apart for their tests.
bool is_openable_site_url(std::string_view text, std::string* normalised);
std::string download_page_url(std::string_view lang);
// "bad request: " and the reader's text, or the request the rpc command sends.
boost::system::result<agent::Request, std::string> read_rpc_request(const nlohmann::json& req);

}  // namespace vhb::shell
