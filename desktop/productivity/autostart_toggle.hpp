#pragma once
// "Start at sign-in" in the tray: the autostart entry alone holds the
// setting, read back at every tray rebuild, so the check mark shows what the
// session will actually do.
#include <filesystem>
#include <functional>
#include <optional>

namespace vhb::productivity {

// The running program's own path; none when the system cannot tell.
std::optional<std::filesystem::path> current_executable();

// Whether the entry starts this executable (blocking: reads the entry).
bool autostart_enabled(const std::filesystem::path& executable);

// The tray's toggle: an entry that starts this executable goes; otherwise
// (none, unreadable, or another copy's) this executable's is written over
// it. A failure is logged; `rebuild_tray` runs either way, so that the
// check mark follows the entry. Without an executable path nothing happens.
void set_autostart(const std::optional<std::filesystem::path>& executable, const std::function<void()>& rebuild_tray);

}  // namespace vhb::productivity
