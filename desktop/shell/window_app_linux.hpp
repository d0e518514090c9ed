#pragma once
// What the window's GTK files share: the application's state, kept on the
// GTK thread, and the handlers each file gives the view. The application and
// the view are window_linux.cpp's; the vhb:// scheme, the bridge to the
// page, the file drags and the dialogs have a file each. Only these files
// include this header.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_queue.hpp"
#include "shell/window.hpp"

namespace vhb::shell::gtk_window {

// A drag of files over the view: it reaches the page as "drag-drop" events
// instead of the page's own drag events.
struct FileDrag {
  bool asked = false;    // the paths were requested on entering
  bool entered = false;  // "enter" went to the page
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
  PageQueue outgoing;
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

// The one application, set for the length of run_window_app.
extern App* g_app;

// A call of the page whose answer comes after its signal has returned: its
// id and the document that made it.
struct PageCall {
  double id = 0;
  unsigned document = 0;
};

// ---- the bridge (window_bridge_linux.cpp) ----
gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer);
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer);
// On the GTK thread: the answer to a call that outlived its signal.
void answer(const PageCall& call, bool ok, const std::string& text);
// On the GTK thread: one event for the page's listeners of its name.
void queue_event(std::string name, std::string payload, std::string key);
// The batch on its way to the page given up (the application ends).
void cancel_delivery();

// A script object's property as text (empty unless it is a string) or as a truth value.
std::string property_text(JSCValue* object, const char* name);
bool property_bool(JSCValue* object, const char* name);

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

// ---- the vhb:// scheme and where the view may go (window_scheme_linux.cpp) ----
void serve_scheme(WebKitURISchemeRequest* request, gpointer);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

// ---- file drags over the view (window_drag_linux.cpp) ----
// Before the view's own handlers: dropped files are the shell's.
void connect_file_drags(WebKitWebView* view);

// ---- the system's colour scheme (appearance_linux.cpp) ----
// Reads the settings portal's color-scheme and follows its changes; nothing
// without a bus or a portal.
void follow_portal_color_scheme(GDBusConnection* bus);

// ---- dialogs (window_dialogs_linux.cpp) ----
// The chosen paths, or none when the dialog was cancelled.
using DialogDone = std::function<void(std::optional<std::vector<std::string>>)>;
// The native file dialog over the main window; it runs on its own and
// answers `done` on this thread, so the main loop goes on meanwhile.
void show_file_dialog(bool multiple, bool directory, JSCValue* filters, DialogDone done);
// The page's "open" call: the chosen paths (a list where it asked for
// several), or null, as the call's answer.
void open_dialog(bool multiple, bool directory, JSCValue* filters, PageCall call);
// alert() shows nothing; confirm() answers no.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer);

}  // namespace vhb::shell::gtk_window
