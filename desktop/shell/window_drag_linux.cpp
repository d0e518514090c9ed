// Files dragged over the view from other programs: the shell takes them
// (the page's own drags stay the page's) and tells the page of each step as
// "drag-drop" events, the paths and the pointer with them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/api.hpp"
#include "shell/window_app_linux.hpp"

namespace vhb::shell::gtk_window {

namespace {

constexpr const char* kUriList = "text/uri-list";

bool offers_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return true;
  }
  return false;
}

// What the page learns of a drag: its step, the files and the pointer.
struct DragPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
constexpr auto codec_record(codec::tag<DragPosition>) {
  return codec::record<DragPosition>("DragPosition", codec::field("x", &DragPosition::x),
                                     codec::field("y", &DragPosition::y));
}

struct DragEvent {
  std::string type;
  std::vector<std::string> paths;
  DragPosition position;
};
constexpr auto codec_record(codec::tag<DragEvent>) {
  return codec::record<DragEvent>("DragEvent", codec::field("type", &DragEvent::type),
                                  codec::field("paths", &DragEvent::paths),
                                  codec::field("position", &DragEvent::position));
}

std::string drag_payload(const char* type) {
  const FileDrag& drag = g_app->drag;
  return codec::to_json(DragEvent{type, drag.paths, {drag.x, drag.y}});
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

}  // namespace

void connect_file_drags(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

}  // namespace vhb::shell::gtk_window
