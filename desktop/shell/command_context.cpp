/*
 * Connects shell-wide actions to the parts that CommandContext carries. Notices and the file
 * manager's entries are handed the shell's workers, while the action behind a clicked notice is
 * spawned on the runtime. Commands from the page go straight to the shared table.
 */
#include "shell/command_context.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "productivity/autostart_toggle.hpp"
#include "productivity/shell_notifications.hpp"
#include "shell/command_table.hpp"
#include "shell/site_addresses.hpp"
#include "shell_core/explorer_integration.hpp"

namespace vhb::shell {

void show_shell_notification(const CommandContext& context, productivity::DesktopNotification notification) {
  productivity::show_notification(
      context.workers, std::move(notification), productivity::installed_desktop_entry(kAppIdentifier),
      [io = context.io, bridge = context.bridge, files = context.files,
       hooks = context.notification_hooks](std::string action) {
        // The back end is asked for at the click, not when the notice is shown, so an action
        // reaches the current one even if the bridge replaced it in between.
        boost::asio::co_spawn(io,
                              productivity::run_notification_action(bridge->backend(), std::move(action), files, hooks),
                              boost::asio::detached);
      });
}

void register_send_with_entries(const CommandContext& context, UiLang lang) {
  if (auto executable = productivity::current_executable())
    start_explorer_registration(context.workers, std::move(*executable), context.data_dir, lang);
}

void desktop_invoke_handler(const CommandContext& context, std::string_view name, const nlohmann::json& args,
                            CommandDone done) {
  command_table().run(context, name, args, std::move(done));
}

}  // namespace vhb::shell
