#pragma once
// The window's commands: every command the page invokes by name with an
// object of named arguments, answered with a JSON value or an error text;
// what the rows of the table (shell/command_table.hpp) work with.
#include <boost/system/result.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ai/chat_client.hpp"
#include "edge/edge_control.hpp"
#include "productivity/notification_actions.hpp"
#include "rt/task.hpp"
#include "shell/backend.hpp"
#include "shell_core/command_args.hpp"
#include "shell_core/global_shortcut.hpp"
#include "shell_core/shell_state.hpp"
#include "shell_core/ui_lang.hpp"
#include "updater/updater.hpp"

namespace vhb::shell {

// Called exactly once: on the invoking thread for the commands that answer at
// once, on the runtime's thread for the ones that wait.
using CommandDone = std::function<void(CommandReply)>;

// The shell's own blocking calls (its notices on the session bus, its
// registrations with the desktop): off the runtime's thread and the window's,
// joined when the shell quits.
inline constexpr std::size_t kShellWorkerThreads = 1;

struct CommandContext {
  rt::Executor io;
  rt::WorkerPool workers{kShellWorkerThreads};
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<GlobalShortcutService> shortcuts;
  std::shared_ptr<updater::Updater> updater;
  std::filesystem::path data_dir;
  std::function<void()> schedule_tray_rebuild = [] {};
  // Starts the user's browser on an address; the error is the opener's text.
  std::function<boost::system::result<void, std::string>(const std::string&)> open_url;
  std::shared_ptr<ai::AiState> ai;
  std::shared_ptr<edge::EdgeControl> edge;
  // Opens a web chat service's page in its own window (label, url, title).
  std::function<boost::system::result<void, std::string>(const std::string&, const std::string&, const std::string&)>
      open_ai_web;
  // What a notification's click brings up besides the files.
  productivity::ActionHooks notification_hooks{[] {}, [] {}};
  // The file manager the path commands hand files to.
  std::shared_ptr<platform::FolderOpener> files;
};

// Shows a shell notice whose clicks carry out its actions on the runtime.
void show_shell_notification(const CommandContext& context, productivity::DesktopNotification notification);

// The file manager's "send with" entries for the running executable in the
// label of `lang`, written on one of the shell's workers when they changed;
// nothing when the executable's path cannot be read.
void register_send_with_entries(const CommandContext& context, UiLang lang);

// Runs the table's row for `name`.
void desktop_invoke_handler(const CommandContext& context, std::string_view name, const nlohmann::json& args,
                            CommandDone done);

// The checks of the commands that open pages, apart for their tests.
bool is_openable_site_url(std::string_view text, std::string* normalised);
std::string download_page_url(std::string_view lang);
// "bad request: " and the reader's text, or the request the rpc command sends.
boost::system::result<agent::Request, std::string> read_rpc_request(const nlohmann::json& req);

}  // namespace vhb::shell
