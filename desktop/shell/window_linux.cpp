// The window on Linux, in GTK: the application and its one web view. The
// vhb:// scheme, the bridge to the page, the file drags and the dialogs are
// files of their own beside this one (window_app_linux.hpp joins them). No
// coroutines and no runtime headers here, so that these files compile in a
// second.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge_script.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/tray_linux.hpp"
#include "shell/window.hpp"
#include "shell/window_app_linux.hpp"

namespace vhb::shell {

namespace gtk_window {

App* g_app = nullptr;

}  // namespace gtk_window

namespace {

using namespace gtk_window;

// The main window's visibility as the GTK thread last set it: -1 before the
// window exists, then 0 hidden, 1 shown. Read from any thread.
std::atomic<int> g_window_shown{-1};

// Written on the GTK thread whenever the window is shown, hidden, minimised,
// restored, focused or left; the notifier reads it from the runtime's thread.
std::atomic<bool> g_window_in_front{false};

void note_window_state(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  const bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  g_window_in_front = gtk_widget_get_visible(window) && !minimised && gtk_window_is_active(GTK_WINDOW(window));
}

// Whether GL could run on a graphics device here: a DRM card or render node,
// or NVIDIA's own driver.
bool has_graphics_device() {
  if (g_file_test("/dev/nvidiactl", G_FILE_TEST_EXISTS)) return true;
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD") || g_str_has_prefix(name, "card")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// Without a graphics device GL is Mesa's software rasterizer, and WebKit
// painting the page's tiles through it takes longer than its own painting on
// the processor: the first page shows later. The web process reads the
// variable when it starts; a value the user set stays.
void paint_on_processor_without_graphics_device() {
  const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  const bool software_gl = software && *software && g_strcmp0(software, "0") != 0;
  if (software_gl || !has_graphics_device()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// A WebDriver session drives the main view, the one browsing context there is.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_app->config.title.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return g_app->view; }),
                   nullptr);
}

WebKitWebView* build_view() {
  std::string data = g_app->config.data_dir + "/webview";
  const std::string& cache = g_app->config.cache_dir;
  // The web view's store and cache are the owner's alone like the data
  // directory, ones made open by an earlier build included; WebKit makes
  // what lies inside them.
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  g_chmod(data.c_str(), 0700);
  g_chmod(cache.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The page's languages are the shell's choice, not the web process's
  // locale (which falls back to English where the locale is not generated).
  if (!g_app->config.page_languages.empty()) {
    std::vector<const gchar*> languages;
    for (const auto& l : g_app->config.page_languages) languages.push_back(l.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, languages.data());
  }
  webkit_web_context_register_uri_scheme(context, "vhb", serve_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vhb");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vhb");
  if (g_app->config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::vhbShell", G_CALLBACK(on_page_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vhbShell", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Test builds may show the page's console on standard output.
  if (g_getenv("VHB_SHELL_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            g_app->config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  connect_file_drags(view);
  // The WebDriver session closing its window ends the program, as a quit does.
  if (g_app->config.automation) {
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { g_app->hooks.quit_requested(); }),
                     nullptr);
  }
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  return view;
}

// The desktop shows the tray icon when a StatusNotifier host is registered
// on the session bus or, the indicator's fallback without one, an X system
// tray is there.
void close_or_quit(bool host_registered) {
  if (!g_app || !g_app->window) return;
  if (host_registered || x_system_tray_present(gtk_widget_get_display(g_app->window))) {
    gtk_widget_hide(g_app->window);
    return;
  }
  // Nothing would bring a hidden window back: closing it quits, as the tray's Quit does.
  g_app->hooks.quit_requested();
}

// Closing hides the window while the tray icon is there to bring it back.
// The panel is asked without waiting; the window stays until it answers.
void on_close_request() {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(g_app->gtk));
  if (!bus) return close_or_quit(false);
  g_dbus_connection_call(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        bool registered = false;
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        close_or_quit(registered);
      },
      nullptr);
}

void create_window() {
  const WindowConfig& config = g_app->config;
  g_app->window = gtk_application_window_new(g_app->gtk);
  gtk_window_set_title(GTK_WINDOW(g_app->window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(g_app->window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(g_app->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // Closing hides: the application lives on in the tray, where there is one.
  g_signal_connect(g_app->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     on_close_request();
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(g_app->window, "show", G_CALLBACK(+[](GtkWidget*, gpointer) { g_window_shown = 1; }), nullptr);
  g_signal_connect(g_app->window, "hide", G_CALLBACK(+[](GtkWidget*, gpointer) { g_window_shown = 0; }), nullptr);
  g_window_shown = 0;
  g_signal_connect(g_app->window, "notify::is-active",
                   G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) { note_window_state(GTK_WIDGET(w)); }), nullptr);
  g_signal_connect(g_app->window, "window-state-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     note_window_state(w);
                     return FALSE;
                   }),
                   nullptr);
  for (const char* change : {"show", "hide"}) {
    g_signal_connect(g_app->window, change, G_CALLBACK(+[](GtkWidget* w, gpointer) { note_window_state(w); }), nullptr);
  }
  g_app->view = build_view();
  gtk_container_add(GTK_CONTAINER(g_app->window), GTK_WIDGET(g_app->view));
  gtk_widget_show(GTK_WIDGET(g_app->view));
  webkit_web_view_load_uri(g_app->view, "vhb://app/index.html");
}

constexpr int kIconSize = 32;

// The default window icon, and the tray's as a PNG file in the data
// directory (the panel reads the icon from a file); the file's path, or
// none when there is no icon or it cannot be written.
std::string install_icon(const WindowConfig& config) {
  if (config.icon_rgba.size() != static_cast<std::size_t>(kIconSize * kIconSize * 4)) return {};
  GBytes* bytes = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(icon);
  std::string folder = config.data_dir + "/tray";
  std::string path = folder + "/vantlerhub-tray.png";
  bool written = g_mkdir_with_parents(folder.c_str(), 0700) == 0 && g_chmod(folder.c_str(), 0700) == 0 &&
                 gdk_pixbuf_save(icon, path.c_str(), "png", nullptr, nullptr) && g_chmod(path.c_str(), 0600) == 0;
  g_object_unref(icon);
  return written ? path : std::string();
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
  std::vector<std::string> args;
  for (gchar** it = argv; it && *it; ++it) args.emplace_back(*it);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  bool first = !g_app->primary_seen;
  g_app->primary_seen = true;
  if (first) g_application_hold(G_APPLICATION(g_app->gtk));  // until the window exists
  const std::string refused = g_app->hooks.command_line(std::move(args), cwd ? cwd : "", first);
  if (refused.empty()) return 0;
  g_application_command_line_printerr(command_line, "%s\n", refused.c_str());
  return 1;
}

gboolean on_quit_signal(gpointer) {
  g_app->hooks.quit_requested();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_window_app(const WindowConfig& config, WindowHooks hooks, int argc, char** argv) {
  // Before GTK and WebKit start threads that read the environment.
  paint_on_processor_without_graphics_device();
  auto app = std::make_unique<App>();
  app->config = config;
  app->hooks = std::move(hooks);
  g_app = app.get();
  app->gtk = gtk_application_new(config.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app->gtk, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(app->gtk, "startup", G_CALLBACK(+[](GApplication*, gpointer) {
                     // The windows' class (WM_CLASS) is the application identifier, as the
                     // installed desktop entry's StartupWMClass says, so that the desktop ties
                     // the window to its launcher. After GTK's own start-up, which sets it
                     // from the program's name, and before any window exists.
                     gdk_set_program_class(g_app->config.app_id.c_str());
                     g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
                     g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
                     follow_portal_color_scheme(g_application_get_dbus_connection(G_APPLICATION(g_app->gtk)));
                     tray_start(install_icon(g_app->config), [](std::string id) {
                       if (g_app->hooks.tray_menu) g_app->hooks.tray_menu(std::move(id));
                     });
                   }),
                   nullptr);
  int status = g_application_run(G_APPLICATION(app->gtk), argc, argv);
  bool primary = app->primary_seen;
  int code = primary ? app->exit_code : status;
  cancel_delivery();
  tray_stop();
  g_object_unref(app->gtk);
  g_app = nullptr;
  return code;
}

void window_open(bool visible) {
  on_gtk_thread([visible] {
    if (!g_app || g_app->window) return;
    create_window();
    g_application_release(G_APPLICATION(g_app->gtk));
    if (visible) gtk_widget_show(g_app->window);
  });
}

bool window_in_front() { return g_window_in_front; }

void window_commands_ready() {
  on_gtk_thread([] {
    if (!g_app || g_app->commands_ready) return;
    g_app->commands_ready = true;
    for (auto& invoke : std::exchange(g_app->waiting_commands, {})) invoke();
  });
}

void window_pick_files(std::function<void(std::vector<std::string>)> picked) {
  on_gtk_thread([picked = std::move(picked)]() mutable {
    if (!g_app) return;
    show_file_dialog(true, false, nullptr, [picked = std::move(picked)](std::optional<std::vector<std::string>> paths) {
      if (paths && !paths->empty()) picked(std::move(*paths));
    });
  });
}

void window_bring_forward() {
  on_gtk_thread([] {
    if (!g_app || !g_app->window) return;
    gtk_widget_show(g_app->window);
    gtk_window_deiconify(GTK_WINDOW(g_app->window));
    gtk_window_present(GTK_WINDOW(g_app->window));
  });
}

void window_emit(std::string name, std::string payload_json, std::string replace_key) {
  on_gtk_thread([name = std::move(name), payload = std::move(payload_json), key = std::move(replace_key)]() mutable {
    if (g_app) queue_event(std::move(name), std::move(payload), std::move(key));
  });
}

std::optional<bool> window_shown() {
  int shown = g_window_shown.load();
  if (shown < 0) return std::nullopt;
  return shown == 1;
}

void window_quit(int exit_code) {
  on_gtk_thread([exit_code] {
    if (!g_app) return;
    g_app->exit_code = exit_code;
    g_application_quit(G_APPLICATION(g_app->gtk));
  });
}

}  // namespace vhb::shell
