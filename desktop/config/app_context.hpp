#pragma once
// The one fixed description the desktop shell is built from: the program's
// identity, its main window, the page's content policy, the updater's
// settings and what the window's page may call of the shell. All of it is
// built in; nothing is read from disk or the environment.
#include <boost/system/result.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "rt/app_identifier.hpp"

namespace vhb::config {

inline constexpr std::string_view kProductName = "Vantler Hub";
inline constexpr std::string_view kIdentifier = rt::kAppIdentifier;
inline constexpr std::string_view kPackageName = "vhb-desktop";
inline constexpr std::string_view kMainWindow = "main";

struct WindowSettings {
  std::string label{kMainWindow};
  std::string title{kProductName};
  std::string content = "index.html";
  int width = 1180;
  int height = 780;
  int min_width = 720;
  int min_height = 560;
  bool centered = false;  // no position: the system places the window
  bool created_at_start = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool file_drop = true;  // dropped files reach the page with their paths
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct AppContext {
  std::string product_name{kProductName};
  std::string version;  // the program's; the shell reads it as the package version
  std::string identifier{kIdentifier};
  std::string package_name{kPackageName};
  std::string description;
  WindowSettings window;
  std::string content_policy;  // as sent with every page, script hashes added
  std::string dev_url;         // the development server, for development builds only
  std::string frontend_dist = "../dist";
  std::vector<std::string> icons;
  std::string updater_json;  // the updater's settings section
};

// The policy's directives in order; the script hashes join the script directive.
std::string content_policy(const std::vector<std::string>& script_hashes);

// Builds the context with the embedded UI's script hashes; fails only if a
// built-in constant does not parse, which the program cannot start past.
boost::system::result<AppContext, std::string> app_context(const std::vector<std::string>& script_hashes);

// Whether a window may call a shell operation ("event.listen", "dialog.open"
// ...): only local content of the main window, and only the granted ones.
// The program's own commands are not operations of this table.
bool may_call(std::string_view window_label, bool local_content, std::string_view operation);

// Every operation granted to the main window, by area.
const std::vector<std::string_view>& granted_operations();

}  // namespace vhb::config
