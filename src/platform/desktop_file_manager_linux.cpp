/*
 * Shows an item in the file manager by a blocking D-Bus call, and falls back to the spawned opener
 * when that call brings no reply.
 */
#include "platform/desktop_file_manager.hpp"

#include <gio/gio.h>

#include "platform/session_bus.hpp"

namespace vhb::platform {

bool show_item_on_session_bus(const std::filesystem::path& item) {
  if (!session_bus_known()) return false;
  // Gives null for a relative path, as a file URI needs an absolute one; the caller then takes the
  // fallback.
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  if (!uri) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    g_free(uri);
    return false;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  // The startup id is empty: the item is shown from the background.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<gint>(kShowItemsTimeout.count()), nullptr, nullptr);
  // Any reply counts as shown; an error or a timeout gives null. The call consumes the floating
  // parameters and the builder with them, so only the reply, the bus reference and the URI are
  // released here.
  const bool shown = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
  g_free(uri);
  return shown;
}

FolderOpenResult DesktopFileManager::reveal(const std::filesystem::path& item) {
  if (show_item_on_session_bus(item)) return {};
  return spawn_.reveal(item);
}

}  // namespace vhb::platform
