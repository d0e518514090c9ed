#include "productivity/shell_sending.hpp"

#include <nlohmann/json.hpp>

#include "agent/request.hpp"

namespace vhb::productivity {

using nlohmann::json;

namespace {

// The reply, or the text the user reads after the device's name.
rt::Task<boost::system::result<json, std::string>> request(agent::Backend backend, json value) {
  auto read = agent::read_request(value, agent::Entry::desktop);
  if (!read) co_return boost::system::result<json, std::string>(boost::system::in_place_error, read.error().display());
  auto asking = agent::agent_request(backend, std::move(*read));
  co_return co_await std::move(asking);
}

}  // namespace

rt::Task<void> share_clipboard(agent::Backend backend, std::string device, ShellSendHooks hooks) {
  auto sending = request(std::move(backend),
                         json{{"method", "send_clipboard"}, {"params", {{"device", device}, {"text", nullptr}}}});
  auto sent = co_await std::move(sending);
  std::optional<std::string> error;
  if (!sent) error = sent.error();
  hooks.show(clipboard_share_notification(hooks.ui_lang(), hooks.name_of(device), error));
  hooks.clipboard_sent(device);
}

rt::Task<void> send_picked_files(agent::Backend backend, std::string device, std::vector<std::string> paths,
                                 ShellSendHooks hooks) {
  // A dialog closed without a choice: nothing goes and nothing is told.
  if (paths.empty()) co_return;
  auto sending = request(
      std::move(backend),
      json{{"method", "send_files"}, {"params", {{"device", device}, {"paths", paths}, {"transfer_id", nullptr}}}});
  auto sent = co_await std::move(sending);
  if (sent) co_return;
  hooks.show(picked_files_refused_notification(hooks.ui_lang(), hooks.name_of(device), sent.error()));
}

}  // namespace vhb::productivity
