#include "config/app_context.hpp"

#include <nlohmann/json.hpp>

#include "rt/version.hpp"

namespace vhb::config {

namespace {

// The update service under the reserved .invalid domain until releases are
// signed; an empty key verifies nothing, so no update is ever installed.
constexpr std::string_view kUpdateEndpoint =
    "https://updates.vhb.invalid/api/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}";
constexpr std::string_view kUpdatePublicKey = "";
constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";

// The shell's operations the main window may call, by area.
const std::vector<std::string_view> kGranted = {
    // application (8 of 15)
    "app.name",
    "app.version",
    "app.shell_version",
    "app.identifier",
    "app.bundle_type",
    "app.register_listener",
    "app.remove_listener",
    "app.supports_multiple_windows",
    // events (4 of 4)
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // images (5 of 5)
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menus (22 of 22)
    "menu.new",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.popup",
    "menu.create_default",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_windows_menu_for_nsapp",
    "menu.set_as_help_menu_for_nsapp",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.set_accelerator",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_icon",
    // paths (8 of 8)
    "path.resolve_directory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // resources (1 of 1)
    "resources.close",
    // tray (12 of 12)
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    "tray.set_temp_dir_path",
    "tray.set_icon_as_template",
    "tray.set_icon_with_as_template",
    "tray.set_show_menu_on_left_click",
    // web views (4 of 18)
    "webview.get_all_webviews",
    "webview.webview_position",
    "webview.webview_size",
    "webview.internal_toggle_devtools",
    // windows (28 of 78)
    "window.get_all_windows",
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.is_always_on_top",
    "window.title",
    "window.theme",
    "window.current_monitor",
    "window.primary_monitor",
    "window.monitor_from_point",
    "window.available_monitors",
    "window.cursor_position",
    "window.activity_name",
    "window.scene_identifier",
    "window.internal_toggle_maximize",
    // dialogs (1 of 3)
    "dialog.open",
};

}  // namespace

std::string content_policy(const std::vector<std::string>& script_hashes) {
  std::string script = "script-src 'self'";
  for (const auto& hash : script_hashes) script += " " + hash;
  // No address is open to the page: every request leaves through the
  // shell's commands, whose bridge is no network endpoint. Nor can injected
  // markup move the page's base, submit a form anywhere or embed a plugin.
  return "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " + script +
         "; connect-src 'none'; base-uri 'none'; form-action 'none'; object-src 'none'";
}

boost::system::result<AppContext, std::string> app_context(const std::vector<std::string>& script_hashes) {
  AppContext context;
  context.version = std::string(rt::kProgramVersion);
  context.content_policy = content_policy(script_hashes);
  context.dev_url = std::string(kDevUrl);
  if (!context.dev_url.starts_with("http://127.0.0.1:"))
    return {boost::system::in_place_error, "invalid development address"};
  context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"};
  nlohmann::ordered_json updater;
  updater["endpoints"] = {std::string(kUpdateEndpoint)};
  updater["pubkey"] = std::string(kUpdatePublicKey);
  updater["requireSignedVersion"] = true;
  updater["windows"] = {{"installMode", "passive"}};
  context.updater_json = updater.dump();
  context.description = "The desktop application of Vantler Hub, which hosts this computer's device node.";
  return context;
}

bool may_call(std::string_view window_label, bool local_content, std::string_view operation) {
  if (!local_content || window_label != kMainWindow) return false;
  for (auto granted : kGranted) {
    if (granted == operation) return true;
  }
  return false;
}

const std::vector<std::string_view>& granted_operations() { return kGranted; }

}  // namespace vhb::config
