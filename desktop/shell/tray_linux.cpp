// The tray icon on Linux: an application indicator (the StatusNotifierItem
// of the desktop's panel, or the older system tray where there is none)
// with a GTK menu. No runtime headers here.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <utility>

#include "rt/app_identifier.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/tray_linux.hpp"
#include "shell/window.hpp"

namespace vhb::shell {

namespace {

// The item's Id on the bus is the application identifier, so that the panel
// can tie the icon to the launcher and the window.
const std::string kTrayId(rt::kAppIdentifier);

struct Tray {
  std::string icon_png;
  std::function<void(std::string)> on_choice;
  AppIndicator* indicator = nullptr;
};

std::unique_ptr<Tray> g_tray;

void choose(GtkMenuItem* item, gpointer) {
  if (!g_tray) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vhb-id"));
  if (id && g_tray->on_choice) g_tray->on_choice(id);
}

GtkWidget* build_menu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : items) {
    GtkWidget* item;
    if (entry.id.empty() && entry.label.empty()) {
      item = gtk_separator_menu_item_new();
    } else if (entry.checked) {
      item = gtk_check_menu_item_new_with_label(entry.label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
    } else {
      item = gtk_menu_item_new_with_label(entry.label.c_str());
    }
    gtk_widget_set_sensitive(item, entry.enabled);
    if (!entry.submenu.empty()) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.submenu));
    } else if (!entry.id.empty()) {
      g_object_set_data_full(G_OBJECT(item), "vhb-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(choose), nullptr);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return menu;
}

void show(const std::string& tooltip, const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = build_menu(items);
  if (!g_tray->indicator) {
    // The icon by its file's absolute path, which the indicator takes as an
    // icon name: adding a folder to the icon theme's search path instead
    // crashes this version of the library.
    g_tray->indicator =
        app_indicator_new(kTrayId.c_str(), g_tray->icon_png.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The menu before the status: an indicator made active without one
    // crashes in its next main-loop turn.
    app_indicator_set_title(g_tray->indicator, tooltip.c_str());
    app_indicator_set_menu(g_tray->indicator, GTK_MENU(menu));
    app_indicator_set_status(g_tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return;
  }
  app_indicator_set_title(g_tray->indicator, tooltip.c_str());
  // The indicator holds the menu from here on and lets the old one go.
  app_indicator_set_menu(g_tray->indicator, GTK_MENU(menu));
}

}  // namespace

void tray_start(std::string icon_png, std::function<void(std::string id)> on_choice) {
  g_tray = std::make_unique<Tray>();
  g_tray->icon_png = std::move(icon_png);
  g_tray->on_choice = std::move(on_choice);
}

void tray_stop() {
  if (g_tray && g_tray->indicator) g_object_unref(g_tray->indicator);
  g_tray.reset();
}

void tray_update(std::string tooltip, std::vector<TrayMenuItem> menu) {
  on_gtk_thread([tooltip = std::move(tooltip), menu = std::move(menu)] {
    if (g_tray) show(tooltip, menu);
  });
}

}  // namespace vhb::shell
