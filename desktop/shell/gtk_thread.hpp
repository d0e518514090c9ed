#pragma once
// Work handed to the GTK thread, for the window's GTK files only.
#include <glib.h>

#include <functional>
#include <utility>

namespace vhb::shell {

// Runs `work` on the GTK thread, from whichever thread asks: at once on the
// GTK thread while its loop runs, else queued to that loop. Never on the
// asking thread: g_main_context_invoke runs the work right there whenever the
// loop does not hold the context, as before it starts and after it ends, and
// an event then reached a web view being torn down from a network thread.
// Work queued after the loop has ended is never run.
inline void on_gtk_thread(std::function<void()> work) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    work();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace vhb::shell
