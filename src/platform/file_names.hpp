#pragma once
// Names of the files this device keeps under names that others chose: whether
// a name is safe as one path component, whether anything has a name, and the
// next free name beside a taken one.
#include <filesystem>
#include <string_view>

namespace vhb::platform {

// One component of a file name: 1 to 220 UTF-8 bytes, not "." or "..", no
// "/", ":", "\", and no control character (C0, DEL, C1).
bool is_safe_name(std::string_view name);

// Whether anything, a dangling link included, is at `path`.
bool something_at(const std::filesystem::path& path);

// `path` when nothing is there (not even a dangling link), else the first of
// "stem (2).ext", "stem (3).ext", ... that is free. The extension follows the
// last "."; a name whose only "." leads has none.
std::filesystem::path first_free_path(const std::filesystem::path& path);

}  // namespace vhb::platform
