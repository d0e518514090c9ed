// The desktop's own rows: what the page learns of this desktop, the send
// the program was started with, the shell preferences and the language,
// and the test notice.
#include "node/node_config.hpp"
#include "platform/data_dir.hpp"
#include "productivity/shell_notifications.hpp"
#include "shell/command_table.hpp"
#include "shell_core/prefs_commands.hpp"

namespace vhb::shell {

namespace {

using nlohmann::json;

void desktop_info(const CommandContext&, NoArgs, CommandDone done) {
  auto downloads = node::user_downloads_dir();
  auto download_dir = node::default_download_dir(platform::data_dir(), downloads);
  json reply = json::object();
  reply["backup_dir"] = node::default_backup_dir(node::user_pictures_dir(), download_dir).string();
  reply["edge_supported"] = true;
  done(command_reply(reply.dump()));
}

void take_pending_send(const CommandContext& context, NoArgs, CommandDone done) {
  auto pending = context.bridge->take_pending_send();
  if (!pending) return done(command_reply(std::string(kNullReply)));
  done(command_reply(send_request_json(*pending).dump()));
}

void test_notification(const CommandContext& context, NoArgs, CommandDone done) {
  // Shown whatever the notification switches say; its button opens the history.
  show_shell_notification(context, productivity::test_notification(context.shell->ui_lang()));
  done(command_reply(std::string(kNullReply)));
}

void shell_prefs_row(const CommandContext& context, NoArgs, CommandDone done) { done(shell_prefs(*context.shell)); }

// The language and the preferences are read by the shell's own readers
// (a preference left out takes its default there).
void set_ui_lang_row(const CommandContext& context, const json& args, CommandDone done) {
  done(set_ui_lang(args, context.data_dir, [&context](UiLang lang) { register_send_with_entries(context, lang); }));
}

void set_shell_prefs_row(const CommandContext& context, const json& args, CommandDone done) {
  done(set_shell_prefs(args, *context.shell, *context.shortcuts, context.schedule_tray_rebuild));
}

}  // namespace

void add_desktop_commands(CommandTable& table) {
  table.set("desktop_info", desktop_info);
  table.set("take_pending_send", take_pending_send);
  table.set("test_notification", test_notification);
  table.set("shell_prefs", shell_prefs_row);
  table.set_raw("set_ui_lang", set_ui_lang_row);
  table.set_raw("set_shell_prefs", set_shell_prefs_row);
}

}  // namespace vhb::shell
