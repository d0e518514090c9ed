#pragma once
// The window's side of the tray icon (tray_linux.cpp): on the GTK thread.
#include <functional>
#include <string>

typedef struct _GdkDisplay GdkDisplay;

namespace vhb::shell {

// From now on `tray_update` shows the icon: the PNG at `icon_png` (none when
// empty), each chosen item's id handed to `on_choice`.
void tray_start(std::string icon_png, std::function<void(std::string id)> on_choice);
// Takes the icon away.
void tray_stop();
// Whether an X system tray (the indicator's fallback when no StatusNotifier
// host runs) is there on `display`; false on any other kind of display.
bool x_system_tray_present(GdkDisplay* display);

}  // namespace vhb::shell
