/*
 * Opens web chat pages in GTK windows and keeps each window for reuse under its label. The first
 * call for a label builds the window and loads the address; closing only hides it, and a later
 * call shows the same window again without loading anything. The table of windows is shared by
 * both functions and has no lock, so all calls belong on the GTK thread.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>

#include "ai/ai_web_window.hpp"

namespace vhb::ai {

namespace {

// Label -> window; touched only on the GTK thread.
std::map<std::string, GtkWidget*>& windows() {
  static auto* table = new std::map<std::string, GtkWidget*>();
  return *table;
}

}  // namespace

boost::system::result<void, std::string> open_ai_web_window(const std::string& label, const std::string& url,
                                                            const std::string& title) {
  // On this path url and title are not used.
  if (auto it = windows().find(label); it != windows().end()) {
    gtk_widget_show_all(it->second);
    gtk_window_deiconify(GTK_WINDOW(it->second));
    gtk_window_present(GTK_WINDOW(it->second));
    return {};
  }
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::string("invalid URL: ") + url;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return std::string("could not create the window");
  gtk_widget_set_name(window, label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 820);
  GdkGeometry hints{};
  hints.min_width = 480;
  hints.min_height = 420;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // A content manager of its own: the main window's bridge is not in it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  // The view holds its own reference, so the local one is dropped.
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Hiding instead of destroying keeps the pointer in the table valid.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  windows()[label] = window;
  gtk_widget_show_all(window);
  return {};
}

int ai_web_window_count() { return static_cast<int>(windows().size()); }

}  // namespace vhb::ai
