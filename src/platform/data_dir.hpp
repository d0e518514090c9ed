#pragma once
// Where the system keeps its files: the identity, the trusted devices, the
// agent token, shared folders, partial transfers and the desktop's settings.
#include <filesystem>
#include <string_view>

namespace vhb::platform {

// The folder name every caller passes.
inline constexpr std::string_view kAppFolderName = "VantlerHub";

// The first of these that applies: VHB_HOME itself (set, valid UTF-8 and not
// empty); <XDG data home>/<folder> (platform/xdg_dirs.hpp's rule);
// ./<folder>. Computed afresh on every call; never fails and never touches
// the file system.
std::filesystem::path data_dir(std::string_view folder_name = kAppFolderName);

}  // namespace vhb::platform
