/*
 * Connects the updater to the desktop: hooks carry its status and notices out, and four commands
 * let the page read the status, check, install and set the automatic mode. Reading and setting
 * answer within the call, while check and install run as coroutines on the updater's executor and
 * answer later. The pushed event and the successful replies both carry a serialized result, so the
 * page gets JSON either way.
 */
#include "shell/update_commands.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "shell/command_table.hpp"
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

namespace {

// The handlers use context.updater without a null check of their own, so each row is registered
// with this condition.
bool updater_present(const CommandContext& context) { return context.updater != nullptr; }

void update_status(const CommandContext& context, NoArgs, CommandDone done) {
  done(command_reply(context.updater->snapshot().serialize()));
}

struct UpdateAutoArgs {
  bool on = false;
};
constexpr auto codec_record(codec::tag<UpdateAutoArgs>) {
  // The page's argument is called auto, a C++ keyword, hence the other member name: {"auto":true}
  // sets on to true.
  return codec::record<UpdateAutoArgs>("UpdateAutoArgs", codec::field("auto", &UpdateAutoArgs::on));
}

void update_set_auto(const CommandContext& context, UpdateAutoArgs args, CommandDone done) {
  auto set = context.updater->update_set_auto(args.on);
  done(set ? command_reply(set->serialize()) : command_error(set.error()));
}

void update_check(const CommandContext& context, NoArgs, CommandDone done) {
  // The coroutine can outlive this call, so it captures the updater and done themselves, not the
  // context reference.
  boost::asio::co_spawn(
      context.updater->executor(),
      [updater = context.updater, done = std::move(done)]() -> rt::Task<void> {
        auto checking = updater->run_update_check();
        auto checked = co_await std::move(checking);
        done(checked ? command_reply(checked->serialize()) : command_error(checked.error()));
      },
      boost::asio::detached);
}

// Answers only when the installation fails: a successful one restarts the
// program before this.
void update_install(const CommandContext& context, NoArgs, CommandDone done) {
  boost::asio::co_spawn(
      context.updater->executor(),
      [updater = context.updater, done = std::move(done)]() -> rt::Task<void> {
        auto installing = updater->update_install();
        auto installed = co_await std::move(installing);
        if (!installed) done(command_error(installed.error()));
      },
      boost::asio::detached);
}

}  // namespace

// The page calls the commands by these names, so a row renamed here alone is no longer found.
void add_update_commands(CommandTable& table) {
  table.set("update_status", update_status, updater_present);
  table.set("update_check", update_check, updater_present);
  table.set("update_install", update_install, updater_present);
  table.set("update_set_auto", update_set_auto, updater_present);
}

}  // namespace vhb::shell
