// The window on Linux, in GTK: the application, its one web view, the vhb://
// scheme, the script-message bridge and the native dialogs. No coroutines
// and no runtime headers here, so that this file compiles in a second.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/window.hpp"

namespace vhb::shell {

namespace {

constexpr const char* kOrigin = "vhb://app";
constexpr std::size_t kMaxQueuedEvents = 1024;

struct PageCall;

struct QueuedEvent {
  std::string name;
  std::string payload;
  std::string replace_key;
};

struct App {
  WindowConfig config;
  WindowHooks hooks;
  GtkApplication* gtk = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int exit_code = 0;
  bool primary_seen = false;
  std::map<std::string, int> listened;
  std::deque<QueuedEvent> events;
  PageCall* pending_poll = nullptr;
};

App* g_app = nullptr;

// Written on the GTK thread whenever the window is shown, hidden, minimised,
// restored, focused or left; the notifier reads it from the runtime's thread.
std::atomic<bool> g_window_in_front{false};

void note_window_state(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  const bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  g_window_in_front = gtk_widget_get_visible(window) && !minimised && gtk_window_is_active(GTK_WINDOW(window));
}

// Runs `work` on the GTK thread, from whichever thread asks.
void on_gtk_thread(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          g_snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// One call of the page waiting for its answer, with the script context the
// answer is made in.
struct PageCall {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

PageCall* hold_call(WebKitScriptMessageReply* reply, JSCValue* message) {
  webkit_script_message_reply_ref(reply);
  return new PageCall{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
}

void release_call(PageCall* call) {
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->context);
  delete call;
}

void answer(PageCall* call, bool ok, const std::string& text) {
  std::string wrapped = ok ? "{\"ok\":" + text + "}" : "{\"err\":" + json_string(text) + "}";
  JSCValue* value = jsc_value_new_string(call->context, wrapped.c_str());
  webkit_script_message_reply_return_value(call->reply, value);
  g_object_unref(value);
  release_call(call);
}

void flush_events() {
  if (!g_app->pending_poll || g_app->events.empty()) return;
  std::string batch = "[";
  for (auto& event : g_app->events) {
    if (batch.size() > 1) batch += ",";
    batch += "[" + json_string(event.name) + "," + event.payload + "]";
  }
  batch += "]";
  g_app->events.clear();
  auto* reply = std::exchange(g_app->pending_poll, nullptr);
  answer(reply, true, batch);
}

std::string property_text(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (!jsc_value_is_string(value)) return {};
  g_autofree char* text = jsc_value_to_string(value);
  return text;
}

bool property_bool(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  return jsc_value_to_boolean(value);
}

void open_dialog(bool multiple, bool directory, PageCall* reply) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, GTK_WINDOW(g_app->window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  g_object_set_data(G_OBJECT(chooser), "multiple", GINT_TO_POINTER(multiple ? 1 : 0));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* reply = static_cast<PageCall*>(data);
                     bool multiple = g_object_get_data(G_OBJECT(dialog), "multiple") != nullptr;
                     std::string result = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       std::string list;
                       for (GSList* it = files; it; it = it->next) {
                         if (!list.empty()) list += ",";
                         list += json_string(static_cast<char*>(it->data));
                       }
                       g_slist_free_full(files, g_free);
                       if (multiple) {
                         result = "[" + list + "]";
                       } else if (!list.empty()) {
                         result = list;
                       }
                     }
                     answer(reply, true, result);
                     g_object_unref(dialog);
                   }),
                   reply);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* page_reply,
                         gpointer) {
  PageCall* reply = hold_call(page_reply, message);
  if (!jsc_value_is_object(message)) {
    answer(reply, false, "invalid message");
    return TRUE;
  }
  std::string kind = property_text(message, "kind");
  if (kind == "invoke") {
    g_app->hooks.invoke(property_text(message, "name"), property_text(message, "args"),
                        [reply](bool ok, std::string text) {
                          on_gtk_thread([reply, ok, text = std::move(text)] { answer(reply, ok, text); });
                        });
  } else if (kind == "listen" || kind == "unlisten") {
    std::string event = property_text(message, "event");
    int& count = g_app->listened[event];
    count += kind == "listen" ? 1 : -1;
    if (count <= 0) g_app->listened.erase(event);
    answer(reply, true, "null");
  } else if (kind == "poll") {
    // A page reloaded while a poll waited: the old one gets an empty batch.
    if (auto* old = std::exchange(g_app->pending_poll, reply)) answer(old, true, "[]");
    flush_events();
  } else if (kind == "open") {
    open_dialog(property_bool(message, "multiple"), property_bool(message, "directory"), reply);
  } else {
    answer(reply, false, "invalid message");
  }
  return TRUE;
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* asset = g_str_has_prefix(uri, "vhb://app/") && g_app->config.assets ? g_app->config.assets(path) : nullptr;
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->body.data(), asset->body.size(), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, asset->body.size());
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->mime.starts_with("text/html")) {
    soup_message_headers_append(headers, "Content-Security-Policy", g_app->config.csp.c_str());
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The main view navigates only within its own origin and opens no windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!g_str_has_prefix(uri, "vhb://app/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// alert() shows nothing; confirm() answers no.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

WebKitWebView* build_view() {
  std::string data = g_app->config.data_dir + "/webview";
  std::string cache = data + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, "vhb", serve_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vhb");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vhb");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
                                            content, "settings", settings, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  return view;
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
  // Closing hides: the application lives on in the tray.
  g_signal_connect(g_app->window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);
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

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
  std::vector<std::string> args;
  for (gchar** it = argv; it && *it; ++it) args.emplace_back(*it);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  bool first = !g_app->primary_seen;
  g_app->primary_seen = true;
  if (first) g_application_hold(G_APPLICATION(g_app->gtk));  // until the window exists
  g_app->hooks.command_line(std::move(args), cwd ? cwd : "", first);
  return 0;
}

gboolean on_quit_signal(gpointer) {
  g_app->hooks.quit_requested();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_window_app(const WindowConfig& config, WindowHooks hooks, int argc, char** argv) {
  auto app = std::make_unique<App>();
  app->config = config;
  app->hooks = std::move(hooks);
  g_app = app.get();
  app->gtk = gtk_application_new(config.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app->gtk, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(app->gtk, "startup", G_CALLBACK(+[](GApplication*, gpointer) {
                     g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
                     g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
                   }),
                   nullptr);
  int status = g_application_run(G_APPLICATION(app->gtk), argc, argv);
  bool primary = app->primary_seen;
  int code = primary ? app->exit_code : status;
  if (app->pending_poll) release_call(app->pending_poll);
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
    if (!g_app || !g_app->listened.contains(name)) return;
    auto& events = g_app->events;
    if (!key.empty()) {
      for (auto& waiting : events) {
        if (waiting.name == name && waiting.replace_key == key) {
          waiting.payload = std::move(payload);
          return;
        }
      }
    }
    if (events.size() >= kMaxQueuedEvents) events.pop_front();
    events.push_back({std::move(name), std::move(payload), std::move(key)});
    flush_events();
  });
}

void window_quit(int exit_code) {
  on_gtk_thread([exit_code] {
    if (!g_app) return;
    g_app->exit_code = exit_code;
    g_application_quit(G_APPLICATION(g_app->gtk));
  });
}

}  // namespace vhb::shell
