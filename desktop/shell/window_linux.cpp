// The window on Linux, in GTK: the application, its one web view, the vhb://
// scheme, the script-message bridge and the native dialogs. No coroutines
// and no runtime headers here, so that this file compiles in a second.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge_script.hpp"
#include "shell_core/file_filter.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/tray_linux.hpp"
#include "shell/window.hpp"
#include "shell_core/window_capability.hpp"

namespace vhb::shell {

namespace {

constexpr const char* kOrigin = "vhb://app";
constexpr const char* kUriList = "text/uri-list";
// Events waiting for the page, past which the oldest go. Answers to the
// page's calls are never dropped: there are only as many as calls made.
constexpr std::size_t kMaxQueuedEvents = 1024;

// One item for the page: an event, or the answer to a call it made.
struct Outgoing {
  bool answer = false;
  std::string name;         // an event's name
  std::string payload;      // an event's JSON payload, or an answer's JSON item
  std::string replace_key;  // an event that a newer one of this name and key replaces
};

// A drag of files over the view: it reaches the page as "drag-drop" events
// instead of the page's own drag events.
struct FileDrag {
  bool asked = false;     // the paths were requested on entering
  bool entered = false;   // "enter" went to the page
  bool dropping = false;
  std::vector<std::string> paths;
  int x = 0;  // the pointer, in device pixels of the view
  int y = 0;
  guint pending_leave = 0;
};

// What the shell keeps of WebKit's objects across turns of the main loop:
// the window (and with it the view it holds), and the cancellable of the
// batch being handed to the page. No script context or value: those are
// WebKit's and valid only in the signal that hands them over.
struct App {
  WindowConfig config;
  WindowHooks hooks;
  GtkApplication* gtk = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int exit_code = 0;
  bool primary_seen = false;
  std::map<std::string, int> listened;
  std::deque<Outgoing> outgoing;
  std::size_t queued_events = 0;
  std::size_t dropped_events = 0;
  // One batch at a time goes to the page; what comes meanwhile waits for it.
  GCancellable* delivering = nullptr;
  // Counts the documents the view has shown: an answer for a call of an
  // earlier one is not handed to a later one.
  unsigned document = 0;
  FileDrag drag;
  // The page's commands wait here until the program can serve them.
  bool commands_ready = false;
  std::vector<std::function<void()>> waiting_commands;
};

App* g_app = nullptr;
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

// A call of the page whose answer comes after its signal has returned: its
// id and the document that made it.
struct PageCall {
  double id = 0;
  unsigned document = 0;
};

// Answers a message inside its signal, in the message's own script context,
// which WebKit keeps alive for the length of the signal.
void reply_now(JSCValue* message, WebKitScriptMessageReply* reply, bool ok, const std::string& text) {
  std::string wrapped = ok ? "{\"ok\":" + text + "}" : "{\"err\":" + json_string(text) + "}";
  g_autofree char* valid = g_utf8_make_valid(wrapped.data(), static_cast<gssize>(wrapped.size()));
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), valid);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void deliver();

// Hands the next batch to the page once the current one has gone.
void schedule_delivery() {
  if (!g_app || g_app->delivering || g_app->outgoing.empty() || !g_app->view) return;
  deliver();
}

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  GCancellable* cancellable = G_CANCELLABLE(data);
  GError* error = nullptr;
  // The value of the call is made in WebKit's context and let go here, while
  // WebKit still holds that context.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error && !cancelled) g_warning("the page did not take a batch of events: %s", error->message);
  if (error) g_error_free(error);
  if (!cancelled && g_app && g_app->delivering == cancellable) {
    g_object_unref(std::exchange(g_app->delivering, nullptr));
    schedule_delivery();
  }
  g_object_unref(cancellable);
}

void deliver() {
  std::string batch = "[";
  if (g_app->dropped_events > 0) {
    g_warning("%zu events for the page were dropped: it took none for too long", g_app->dropped_events);
    g_app->dropped_events = 0;
  }
  for (auto& item : g_app->outgoing) {
    if (batch.size() > 1) batch += ",";
    batch += item.answer ? item.payload : "[\"event\"," + json_string(item.name) + "," + item.payload + "]";
  }
  batch += "]";
  g_app->outgoing.clear();
  g_app->queued_events = 0;
  g_autofree char* valid = g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size()));
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "batch", g_variant_new_string(valid));
  g_app->delivering = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(g_app->view, kReceiveCall, -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, g_app->delivering, on_delivered,
                                                 g_object_ref(g_app->delivering));
}

// On the GTK thread: the answer to a call that outlived its signal.
void answer(const PageCall& call, bool ok, const std::string& text) {
  if (!g_app || call.document != g_app->document) return;
  char id[32];
  g_snprintf(id, sizeof id, "%.0f", call.id);
  std::string item = std::string("[\"answer\",") + id + (ok ? ",true," + text : ",false," + json_string(text)) + "]";
  g_app->outgoing.push_back({true, {}, std::move(item), {}});
  schedule_delivery();
}

// On the GTK thread: one event for the page's listeners of its name.
void queue_event(std::string name, std::string payload, std::string key) {
  if (!g_app->listened.contains(name)) return;
  auto& outgoing = g_app->outgoing;
  if (!key.empty()) {
    for (auto& waiting : outgoing) {
      if (!waiting.answer && waiting.name == name && waiting.replace_key == key) {
        waiting.payload = std::move(payload);
        return;
      }
    }
  }
  if (g_app->queued_events >= kMaxQueuedEvents) {
    auto oldest = std::find_if(outgoing.begin(), outgoing.end(), [](const Outgoing& item) { return !item.answer; });
    outgoing.erase(oldest);
    --g_app->queued_events;
    ++g_app->dropped_events;
  }
  outgoing.push_back({false, std::move(name), std::move(payload), std::move(key)});
  ++g_app->queued_events;
  schedule_delivery();
}

// A new document in the view: what waited for the old one goes, and so do
// its listeners and the batch on its way to it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  ++g_app->document;
  if (g_app->hooks.page_listens) {
    for (const auto& [name, count] : g_app->listened) g_app->hooks.page_listens(name, false);
  }
  g_app->listened.clear();
  g_app->outgoing.clear();
  g_app->queued_events = 0;
  if (g_app->delivering) {
    g_cancellable_cancel(g_app->delivering);
    g_object_unref(std::exchange(g_app->delivering, nullptr));
  }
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

// The items of a script array, each handed to `each`.
template <typename Each>
void for_each_item(JSCValue* array, Each each) {
  if (!jsc_value_is_array(array)) return;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(array, "length");
  int count = jsc_value_to_int32(length);
  for (int i = 0; i < count; ++i) {
    g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(array, static_cast<guint>(i));
    each(item);
  }
}

// The page's filters, [{name, extensions}], in their order.
void add_filters(GtkFileChooser* chooser, JSCValue* filters) {
  for_each_item(filters, [chooser](JSCValue* entry) {
    if (!jsc_value_is_object(entry)) return;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, property_text(entry, "name").c_str());
    g_autoptr(JSCValue) extensions = jsc_value_object_get_property(entry, "extensions");
    for_each_item(extensions, [filter](JSCValue* extension) {
      if (!jsc_value_is_string(extension)) return;
      g_autofree char* text = jsc_value_to_string(extension);
      gtk_file_filter_add_pattern(filter, extension_pattern(text).c_str());
    });
    gtk_file_chooser_add_filter(chooser, filter);
  });
}

// The chosen paths, or none when the dialog was cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

// The native file dialog over the main window; it runs on its own and
// answers `done` on this thread, so the main loop goes on meanwhile.
void show_file_dialog(bool multiple, bool directory, JSCValue* filters, DialogDone done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, g_app->window ? GTK_WINDOW(g_app->window) : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  if (!directory && filters) add_filters(GTK_FILE_CHOOSER(chooser), filters);
  // Without a folder of its own the dialog opens on the recent files, where
  // no folder can be chosen: a folder typed there is never accepted.
  if (directory) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<DialogDone> done(static_cast<DialogDone*>(data));
                     std::optional<std::vector<std::string>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       paths.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* it = files; it; it = it->next) paths->emplace_back(static_cast<char*>(it->data));
                       g_slist_free_full(files, g_free);
                     }
                     g_object_unref(dialog);
                     (*done)(std::move(paths));
                   }),
                   new DialogDone(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void open_dialog(bool multiple, bool directory, JSCValue* filters, PageCall call) {
  show_file_dialog(multiple, directory, filters, [call, multiple](std::optional<std::vector<std::string>> paths) {
    std::string result = "null";
    if (paths) {
      std::string list;
      for (const auto& path : *paths) {
        if (!list.empty()) list += ",";
        list += json_string(path);
      }
      if (multiple) {
        result = "[" + list + "]";
      } else if (!list.empty()) {
        result = list;
      }
    }
    answer(call, true, result);
  });
}

// Every message is answered before this returns; a call whose result comes
// later ("invoke", "open") is answered null now and settled through a batch.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  if (!jsc_value_is_object(message)) {
    reply_now(message, reply, false, "invalid message");
    return TRUE;
  }
  std::string kind = property_text(message, "kind");
  const char* page = webkit_web_view_get_uri(g_app->view);
  if (auto allowed = check_bridge_call(kMainWindowLabel, page ? page : "", kind); !allowed) {
    reply_now(message, reply, false, allowed.error());
    return TRUE;
  }
  g_autoptr(JSCValue) id = jsc_value_object_get_property(message, "id");
  PageCall call{jsc_value_is_number(id) ? jsc_value_to_double(id) : 0, g_app->document};
  if (kind == "invoke") {
    auto invoke = [call, name = property_text(message, "name"), args = property_text(message, "args")] {
      // A command of a document the view has left is not run.
      if (call.document != g_app->document) return;
      g_app->hooks.invoke(name, args, [call](bool ok, std::string text) {
        on_gtk_thread([call, ok, text = std::move(text)] { answer(call, ok, text); });
      });
    };
    if (g_app->commands_ready) {
      invoke();
    } else {
      g_app->waiting_commands.emplace_back(std::move(invoke));
    }
  } else if (kind == "listen" || kind == "unlisten") {
    std::string event = property_text(message, "event");
    int& count = g_app->listened[event];
    const bool was_listening = count > 0;
    count += kind == "listen" ? 1 : -1;
    const bool listening = count > 0;
    if (!listening) g_app->listened.erase(event);
    if (listening != was_listening && g_app->hooks.page_listens) g_app->hooks.page_listens(event, listening);
  } else if (kind == "open") {
    g_autoptr(JSCValue) filters = jsc_value_object_get_property(message, "filters");
    open_dialog(property_bool(message, "multiple"), property_bool(message, "directory"), filters, call);
  } else {
    reply_now(message, reply, false, "invalid message");
    return TRUE;
  }
  reply_now(message, reply, true, "null");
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

bool offers_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return true;
  }
  return false;
}

std::string drag_payload(const char* type) {
  const FileDrag& drag = g_app->drag;
  std::string paths;
  for (const auto& path : drag.paths) {
    if (!paths.empty()) paths += ",";
    paths += json_string(path);
  }
  return "{\"type\":" + json_string(type) + ",\"paths\":[" + paths + "],\"position\":{\"x\":" +
         std::to_string(drag.x) + ",\"y\":" + std::to_string(drag.y) + "}}";
}

void emit_drag(const char* type) { queue_event("drag-drop", drag_payload(type), {}); }

void note_pointer(GtkWidget* widget, gint x, gint y) {
  int scale = gtk_widget_get_scale_factor(widget);
  g_app->drag.x = x * scale;
  g_app->drag.y = y * scale;
}

void cancel_pending_leave() {
  if (g_app->drag.pending_leave != 0) g_source_remove(std::exchange(g_app->drag.pending_leave, 0));
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;  // the page's own drags stay the page's
  cancel_pending_leave();
  note_pointer(widget, x, y);
  FileDrag& drag = g_app->drag;
  if (!drag.asked) {
    drag.asked = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  } else if (drag.entered) {
    emit_drag("over");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer) {
  FileDrag& drag = g_app->drag;
  if (!drag.asked || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriList)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  drag.paths.clear();
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** it = uris; it && *it; ++it) {
    if (gchar* path = g_filename_from_uri(*it, nullptr, nullptr)) {
      drag.paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (!drag.entered) {
    drag.entered = true;
    emit_drag("enter");
  }
  if (drag.dropping) {
    emit_drag("drop");
    gtk_drag_finish(context, TRUE, FALSE, time);
    drag = FileDrag{};
  }
}

// GTK leaves the view just before a drop too: the leave waits for the idle
// after this event, and a drop in between takes its place.
void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  FileDrag& drag = g_app->drag;
  if (!drag.asked) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_pending_leave();
  drag.pending_leave = g_idle_add(
      [](gpointer) -> gboolean {
        g_app->drag.pending_leave = 0;
        if (g_app->drag.entered) emit_drag("leave");
        g_app->drag = FileDrag{};
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  FileDrag& drag = g_app->drag;
  if (!drag.asked && !offers_files(context)) return FALSE;
  cancel_pending_leave();
  note_pointer(widget, x, y);
  if (drag.entered) {
    emit_drag("drop");
    gtk_drag_finish(context, TRUE, FALSE, time);
    drag = FileDrag{};
    return TRUE;
  }
  // The paths have not come yet: the drop goes out when they do.
  drag.dropping = true;
  if (!drag.asked) {
    drag.asked = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  }
  return TRUE;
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
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                     return g_app->view;
                   }),
                   nullptr);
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
  if (g_app->config.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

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
                                            content, "settings", settings, "is-controlled-by-automation",
                                            g_app->config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  // Before the view's own handlers: dropped files are the shell's.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  // The WebDriver session closing its window ends the program, as a quit does.
  if (g_app->config.automation) {
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { g_app->hooks.quit_requested(); }),
                     nullptr);
  }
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
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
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
  g_app->hooks.command_line(std::move(args), cwd ? cwd : "", first);
  return 0;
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
                     g_unix_signal_add(SIGINT, on_quit_signal, nullptr);
                     g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
                     tray_start(install_icon(g_app->config), [](std::string id) {
                       if (g_app->hooks.tray_menu) g_app->hooks.tray_menu(std::move(id));
                     });
                   }),
                   nullptr);
  int status = g_application_run(G_APPLICATION(app->gtk), argc, argv);
  bool primary = app->primary_seen;
  int code = primary ? app->exit_code : status;
  if (app->delivering) {
    g_cancellable_cancel(app->delivering);
    g_object_unref(std::exchange(app->delivering, nullptr));
  }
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
