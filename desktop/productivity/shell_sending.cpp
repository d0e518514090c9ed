/*
 * Sends the clipboard or picked files through the back end and reports through the shell's hooks.
 * Each coroutine awaits one request; the clipboard's outcome is shown either way, the files' only
 * when refused.
 */
#include "productivity/shell_sending.hpp"

#include "agent/request.hpp"

namespace vhb::productivity {

rt::Task<void> share_clipboard(agent::Backend backend, std::string device, ShellSendHooks hooks) {
  // The device is copied into the request, not moved, because the hooks below still need it after
  // the await.
  auto sending = agent::agent_request(backend, agent::req::SendClipboard{.device = device, .text = std::nullopt});
  auto sent = co_await std::move(sending);
  std::optional<std::string> error;
  // An unset error is what selects the success notice.
  if (!sent) error = sent.error();
  hooks.show(clipboard_share_notification(hooks.ui_lang(), hooks.name_of(device), error));
  hooks.clipboard_sent(device);
}

rt::Task<void> send_picked_files(agent::Backend backend, std::string device, std::vector<std::string> paths,
                                 ShellSendHooks hooks) {
  // A dialog closed without a choice: nothing goes and nothing is told.
  if (paths.empty()) co_return;
  auto sending = agent::agent_request(
      backend, agent::req::SendFiles{.device = device, .paths = std::move(paths), .transfer_id = std::nullopt});
  auto sent = co_await std::move(sending);
  if (sent) co_return;
  hooks.show(picked_files_refused_notification(hooks.ui_lang(), hooks.name_of(device), sent.error()));
}

}  // namespace vhb::productivity
