#pragma once
// The desktop window as the rest of the shell sees it: plain types only, so
// that no GTK header reaches the files that use the runtime. Every function
// below may be called from any thread; the work runs on the GTK thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vhb::shell {

struct Asset {
  std::string mime;
  std::string body;
};
// The page's files by path ("/index.html"); none when the path is unknown.
using AssetSource = std::function<const Asset*(const std::string& path)>;

struct WindowConfig {
  std::string app_id;
  std::string title;
  int width = 1180;
  int height = 780;
  int min_width = 720;
  int min_height = 560;
  std::string csp;
  std::string data_dir;   // where the web view keeps its data
  std::string cache_dir;  // and its cache
  // The languages the page reads as the browser's (navigator.languages):
  // the system's UI language as the shell itself chose it.
  std::vector<std::string> page_languages;
  AssetSource assets;
  // The default window icon, also the tray's: 32 x 32 pixels of 8-bit RGBA
  // (4,096 bytes); none when empty.
  std::string icon_rgba;
  // Test builds only: the main view is controlled by a WebDriver session
  // (WebKitWebDriver starts the program and drives its page).
  bool automation = false;
};

// Answers one call of the page: ok with JSON text, or the error text.
using PageReply = std::function<void(bool ok, std::string text)>;

struct WindowHooks {
  // A start of the program, this one (`first`) or a later one handed over by
  // the running instance, with its arguments and working directory.
  // The text it returns, when not empty, goes to that start's standard
  // error, which then ends with exit code 1.
  std::function<std::string(std::vector<std::string> args, std::string cwd, bool first)> command_line;
  // The page invokes a command: name and its arguments as JSON text. None
  // comes before `window_commands_ready`.
  std::function<void(std::string name, std::string args_json, PageReply reply)> invoke;
  // SIGINT, SIGTERM or the tray's quit.
  std::function<void()> quit_requested;
  // The id of the tray menu item the user chose.
  std::function<void(std::string id)> tray_menu;
  // The page began (true) or ceased (false) to listen for events of this name.
  std::function<void(const std::string& event, bool listening)> page_listens;
};

struct TrayMenuItem {
  std::string id;  // what the choice reports; a separator has none
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;  // a check item, and its state
  std::vector<TrayMenuItem> submenu;
};

// Runs the GTK application until `window_quit`; returns the exit code.
int run_window_app(const WindowConfig& config, WindowHooks hooks, int argc, char** argv);

// Creates the main window on first use; `visible` false keeps it hidden.
void window_open(bool visible);
// The program is ready for the page's commands: those the page made until
// now go to `invoke`, in their order, and every later one at once. Any thread.
void window_commands_ready();
// Whether the user is looking at the main window: shown, not minimised and
// focused. Read from any thread.
bool window_in_front();
// Shows, un-minimises and focuses the main window, when there is one.
void window_bring_forward();
// Opens the native dialog for picking files, over the main window when it
// is shown; `picked` gets the chosen paths on the GTK thread, and is not
// called when the dialog is cancelled. Returns at once.
void window_pick_files(std::function<void(std::vector<std::string>)> picked);
// Sends one event with its JSON payload text to the page's listeners.
// A waiting event of the same name and non-empty `replace_key` is replaced
// (one camera frame per session waits, the newest).
void window_emit(std::string name, std::string payload_json, std::string replace_key = {});
void window_quit(int exit_code);
// Whether the main window is shown (a minimised one counts); none before it exists.
std::optional<bool> window_shown();

// Shows the tray icon (id "main") with this tooltip and menu, or replaces
// both when it is shown already.
void tray_update(std::string tooltip, std::vector<TrayMenuItem> menu);

}  // namespace vhb::shell
