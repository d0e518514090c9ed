/*
 * Judges by the environment and one stat() without connecting, so a true answer does not prove
 * that the bus named there still accepts connections.
 */
#include "platform/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace vhb::platform {

bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace vhb::platform
