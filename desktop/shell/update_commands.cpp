#include "shell/update_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include "shell/notices.hpp"
#include "shell_core/system_ui_lang.hpp"
#include "shell/window.hpp"

namespace vhb::shell {

updater::UpdaterHooks desktop_updater_hooks() {
  updater::UpdaterHooks hooks;
  hooks.emit = [](const updater::UpdateStatus& status) { window_emit("update-status", status.serialize()); };
  hooks.main_window_visible = window_shown;
  hooks.preferred_languages = preferred_ui_languages;
  hooks.show_notice = show_product_notification;
  return hooks;
}

bool update_command(const std::shared_ptr<updater::Updater>& updater, std::string_view name,
                    const nlohmann::json& args, std::function<void(CommandReply)>& done) {
  if (name != "update_status" && name != "update_check" && name != "update_install" && name != "update_set_auto") {
    return false;
  }
  if (!updater) {
    done(command_error(fmt::format("{} is not available in this build", name)));
    return true;
  }
  if (name == "update_status") {
    done(command_reply(updater->snapshot().serialize()));
  } else if (name == "update_set_auto") {
    auto on = read_arg<bool>(args, name, "auto");
    if (!on) {
      done(command_error(on.error()));
      return true;
    }
    auto set = updater->update_set_auto(*on);
    done(set ? command_reply(set->serialize()) : command_error(set.error()));
  } else if (name == "update_check") {
    boost::asio::co_spawn(
        updater->executor(),
        [updater, done = std::move(done)]() -> rt::Task<void> {
          auto checking = updater->run_update_check();
          auto checked = co_await std::move(checking);
          done(checked ? command_reply(checked->serialize()) : command_error(checked.error()));
        },
        boost::asio::detached);
  } else {
    boost::asio::co_spawn(
        updater->executor(),
        [updater, done = std::move(done)]() -> rt::Task<void> {
          auto installing = updater->update_install();
          auto installed = co_await std::move(installing);
          // A successful installation restarts the program before this.
          if (!installed) done(command_error(installed.error()));
        },
        boost::asio::detached);
  }
  return true;
}

}  // namespace vhb::shell
