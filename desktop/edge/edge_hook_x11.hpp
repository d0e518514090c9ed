#pragma once
// The screen-edge hook on X11: XInput 2 raw events on the root window see
// every key and button and each pointer movement; while the pointer is on
// the other PC an active pointer and keyboard grab keeps the events from the
// applications, and the pointer is held on the park point by warping it.
// Monitors come from RandR. No Xlib header here.
#include <memory>
#include <string>

#include "edge/edge_platform.hpp"

namespace vhb::edge {

// The desktop of X display `display` (empty: $DISPLAY). The hook thread
// "vhb-edge-hook" starts on the first ensure_edge_hook and runs until
// stop_edge_hook (the platform's end stops it too) or until the display goes.
std::shared_ptr<EdgePlatform> x11_edge_platform(std::string display = {});

}  // namespace vhb::edge
