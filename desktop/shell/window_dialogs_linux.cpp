// The window's dialogs: the native file dialog the page and the tray open,
// and the page's script dialogs, which show nothing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "shell/window_app_linux.hpp"
#include "shell_core/file_filter.hpp"

namespace vhb::shell::gtk_window {

namespace {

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

}  // namespace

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
    if (paths && multiple) {
      result = codec::to_json(*paths);
    } else if (paths && !paths->empty()) {
      result = codec::to_json(paths->front());
    }
    answer(call, true, result);
  });
}

// alert() shows nothing; confirm() answers no.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

}  // namespace vhb::shell::gtk_window
