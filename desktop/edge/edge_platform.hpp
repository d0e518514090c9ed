#pragma once
// What a screen-edge crossing needs of the desktop: its monitors, the input
// hook and moving the pointer. No runtime headers here: the system hooks
// that implement it include their own heavy headers beside this one.
#include <boost/system/result.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "edge/edge_hook.hpp"

namespace vhb::edge {

struct MonitorLayout {
  std::int32_t x = 0, y = 0, width = 0, height = 0;  // the bounding box of all monitors
  Point park;                                        // the centre of the primary monitor
};

struct Monitor {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};
// The layout of the listed monitors: "no display found" for none; the
// primary is the one flagged, else the one holding (0, 0), else the first.
boost::system::result<MonitorLayout, std::string> layout_of(const std::vector<Monitor>& monitors);

// What the crossing needs of the desktop.
class EdgePlatform {
 public:
  virtual ~EdgePlatform() = default;
  virtual boost::system::result<MonitorLayout, std::string> list_monitors() = 0;
  // Starts the hook on `slot` once; every later call gives the first result.
  virtual boost::system::result<void, std::string> ensure_edge_hook(HookSlot& slot) = 0;
  // Ends the hook for good and waits for its thread; idempotent.
  virtual void stop_edge_hook() {}
  virtual void warp_pointer(Point to) = 0;
};

// A desktop without a system input hook: every start fails with `why`.
std::shared_ptr<EdgePlatform> edge_platform_without_hook(std::string why);

}  // namespace vhb::edge
