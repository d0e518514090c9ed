#pragma once
// The paths of a "--send" start: Explorer's entries start the program with
// "--send" and the chosen files; a second start hands its arguments and
// working directory to the first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::shell {

inline constexpr std::string_view kSendArgument = "--send";

enum class PathRules : std::uint8_t { windows, posix };

#ifdef _WIN32
inline constexpr PathRules kNativePathRules = PathRules::windows;
#else
inline constexpr PathRules kNativePathRules = PathRules::posix;
#endif

// `path` made absolute against `base` by the rules given: an absolute path
// stays (C:\x, \\server\share\x; /x), anything else is joined to base.
std::string join_to_base(std::string_view base, std::string_view path, PathRules rules);

// The arguments after the first exactly "--send" (letter case counts),
// without those beginning "--", each joined to `base`; none without a
// "--send", an empty list when nothing follows it.
std::optional<std::vector<std::string>> send_paths_from_args(const std::vector<std::string>& args,
                                                             std::string_view base, PathRules rules = kNativePathRules);

// A "--send" start's paths split by whether something is there (links
// followed), each list in the order given.
struct CheckedSendPaths {
  std::vector<std::string> present;
  std::vector<std::string> missing;
};
CheckedSendPaths check_send_paths(const std::vector<std::string>& paths);

// What the start that named them is told: "vantlerhub: not sending what does
// not exist: " and the paths, joined by ", ".
std::string missing_send_paths_message(const std::vector<std::string>& missing);

}  // namespace vhb::shell
