/*
 * Reads and flips whether the session starts a given executable, with no state kept here: the
 * entry is looked up on each call, and a toggle goes the opposite way from what that lookup finds.
 */
#include "productivity/autostart_toggle.hpp"

#include <system_error>

#include "log/log.hpp"
#include "platform/autostart.hpp"

namespace vhb::productivity {

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  // The kernel's link names the running binary itself, whatever argv[0] or the working directory
  // say.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

bool autostart_enabled(const std::filesystem::path& executable) {
  return platform::autostart_entry_matches(executable);
}

void set_autostart(const std::optional<std::filesystem::path>& executable, const std::function<void()>& rebuild_tray) {
  if (!executable) return;
  const auto changed = autostart_enabled(*executable) ? platform::remove_autostart_entry()
                                                      : platform::install_autostart_entry(*executable);
  if (!changed) {
    VHB_LOG_WARN("vhb_desktop_lib::productivity", "autostart change failed",
                 log::field("error", changed.error().message()));
  }
  rebuild_tray();
}

}  // namespace vhb::productivity
