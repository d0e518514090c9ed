#pragma once
namespace vhb::platform {

// Whether this session has a bus to talk to already: DBUS_SESSION_BUS_ADDRESS,
// else the socket $XDG_RUNTIME_DIR/bus. Without one GIO would fall back to
// launching a bus of its own (dbus-launch under X11), which would outlive us.
bool session_bus_known();

}  // namespace vhb::platform
