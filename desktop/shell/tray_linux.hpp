#pragma once
// The window's side of the tray icon (tray_linux.cpp): on the GTK thread.
#include <functional>
#include <string>

namespace vhb::shell {

// From now on `tray_update` shows the icon: the PNG at `icon_png` (none when
// empty), each chosen item's id handed to `on_choice`.
void tray_start(std::string icon_png, std::function<void(std::string id)> on_choice);
// Takes the icon away.
void tray_stop();

}  // namespace vhb::shell
