#pragma once
// Which received files may be opened straight in their associated program:
// pictures, sound, video, text and office documents. Programs, scripts,
// installers, archives and the older office formats with macros are only
// ever shown in their folder.
#include <filesystem>

namespace vhb::platform {

// By the final component's extension (after its last "."), ASCII letters
// compared without case; a name without one, a name whose only "." comes
// first (".png") and ".." are not safe.
bool is_safe_to_open(const std::filesystem::path& path);

}  // namespace vhb::platform
