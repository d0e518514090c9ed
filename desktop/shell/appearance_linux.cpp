// The system's light or dark preference as the settings portal gives it
// (org.freedesktop.appearance color-scheme: 0 none, 1 dark, 2 light), read
// at start and followed live. It goes to GTK's prefer-dark setting, which the
// web view's prefers-color-scheme follows: a page left on the system's theme
// then follows the portal. With no preference, or no portal, GTK's own theme
// decides as before. No runtime headers here.
#include <gtk/gtk.h>

#include "shell/window_app_linux.hpp"

namespace vhb::shell::gtk_window {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// GTK's own value before the portal said anything, for "no preference".
gboolean g_theme_prefers_dark = FALSE;

// The portal's value, through however many variants wrap it (Read wraps twice).
void apply_color_scheme(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(inner);
    const gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : g_theme_prefers_dark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  g_variant_unref(inner);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) apply_color_scheme(value);
  g_variant_unref(value);
}

}  // namespace

void follow_portal_color_scheme(GDBusConnection* bus) {
  if (bus == nullptr) return;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &g_theme_prefers_dark, nullptr);
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(
      bus, kPortal, kPortalPath, kSettings, "Read", g_variant_new("(ss)", kAppearance, kColorScheme),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;  // no portal, or it has no such setting
        GVariant* value = g_variant_get_child_value(reply, 0);
        apply_color_scheme(value);
        g_variant_unref(value);
        g_variant_unref(reply);
      },
      nullptr);
}

}  // namespace vhb::shell::gtk_window
