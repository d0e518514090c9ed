#pragma once
#include <filesystem>

namespace vhb::platform {

// Whether `path` is `folder` or lies below it, whole components compared, so
// "/a/bc" is not inside "/a/b"; a trailing separator on `folder` is ignored.
// Both are taken as given: callers resolve links first where a link could lead out.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vhb::platform
