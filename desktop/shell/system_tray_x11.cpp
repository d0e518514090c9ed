// The X system tray's presence, apart: Xlib's macros stay out of the GTK and
// WebKit files.
#include <gdk/gdkx.h>

#include <string>

#include "shell/tray_linux.hpp"

namespace vhb::shell {

bool x_system_tray_present(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

}  // namespace vhb::shell
