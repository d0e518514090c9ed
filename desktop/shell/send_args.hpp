#pragma once
// The paths after "--send", made absolute against the start's working
// directory; none when no argument is "--send".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vhb::shell {

inline std::optional<std::vector<std::string>> send_paths_from_args(const std::vector<std::string>& args,
                                                                    const std::string& cwd) {
  std::optional<std::vector<std::string>> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!paths) {
      if (args[i] == "--send") paths.emplace();
      continue;
    }
    if (args[i].starts_with("--")) continue;
    std::filesystem::path path(args[i]);
    if (path.is_relative() && !cwd.empty()) path = std::filesystem::path(cwd) / path;
    paths->push_back(path.lexically_normal().string());
  }
  return paths;
}

}  // namespace vhb::shell
