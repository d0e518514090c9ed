#pragma once
// Work handed to the GTK thread, for the window's GTK files only.
#include <glib.h>

#include <functional>
#include <utility>

namespace vhb::shell {

// Runs `work` on the GTK thread, from whichever thread asks.
inline void on_gtk_thread(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vhb::shell
