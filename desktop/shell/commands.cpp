/*
 * Shows notices whose button clicks run as coroutines on the runtime's executor, and hands the
 * page's named commands to the command table.
 */
#include "shell/commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "productivity/shell_notifications.hpp"
#include "shell/command_table.hpp"
#include "shell/site_addresses.hpp"

namespace vhb::shell {

void show_shell_notification(const CommandContext& context, productivity::DesktopNotification notification) {
  // The callback copies what it needs out of the context, because a click can come long after this
  // call returns.
  productivity::show_notification(
      context.workers, std::move(notification), productivity::installed_desktop_entry(kAppIdentifier),
      [io = context.io, bridge = context.bridge, files = context.files, hooks = context.notification_hooks](
          std::string action) {
        // The back end is fetched at the click, so one replaced since the notice appeared is not
        // used.
        boost::asio::co_spawn(io, productivity::run_notification_action(bridge->backend(), std::move(action), files, hooks),
                              boost::asio::detached);
      });
}

void desktop_invoke_handler(const CommandContext& context, std::string_view name, const nlohmann::json& args,
                            CommandDone done) {
  command_table().run(context, name, args, std::move(done));
}

}  // namespace vhb::shell
