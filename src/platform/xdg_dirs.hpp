#pragma once
// The user's base folders as the XDG base directory rules name them, by one
// rule for every variable: it counts when it is set, valid UTF-8, not empty
// and an absolute path (the rules say a relative one is invalid and to be
// ignored); otherwise the default under the home folder applies. HOME counts
// under the same rule. Computed afresh on every call; never touches the disk.
#include <filesystem>
#include <optional>
#include <vector>

namespace vhb::platform {

// HOME; none when it does not count.
std::optional<std::filesystem::path> home_dir();
// XDG_DATA_HOME, else HOME/.local/share.
std::optional<std::filesystem::path> xdg_data_home();
// XDG_CONFIG_HOME, else HOME/.config.
std::optional<std::filesystem::path> xdg_config_home();
// XDG_CACHE_HOME, else HOME/.cache.
std::optional<std::filesystem::path> xdg_cache_home();
// The absolute entries of XDG_DATA_DIRS in order; /usr/local/share and
// /usr/share when it has none.
std::vector<std::filesystem::path> xdg_data_dirs();

}  // namespace vhb::platform
