/*
 * Finds the files a start was asked to send and resolves them against that start's working
 * directory. send_paths_from_args picks the arguments and passes each through join_to_base;
 * check_send_paths can then split the result for missing_send_paths_message. The joining works on
 * text alone and takes its rules as a parameter, so it does not depend on the system it runs on.
 */
#include "shell_core/send_args.hpp"

#include <filesystem>
#include <system_error>

namespace vhb::shell {

namespace {

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Neither "C:x" nor "\x" counts as absolute: the first has no separator after its drive, the
// second has no drive.
bool windows_absolute(std::string_view p) {
  if (p.size() >= 3 && is_drive_letter(p[0]) && p[1] == ':' && is_windows_separator(p[2])) return true;
  return p.size() >= 2 && is_windows_separator(p[0]) && is_windows_separator(p[1]);
}

// The root a root-relative path ("\x") keeps of base: its drive or its UNC share.
std::string_view windows_root(std::string_view base) {
  if (base.size() >= 2 && is_drive_letter(base[0]) && base[1] == ':') return base.substr(0, 2);
  if (base.size() >= 2 && is_windows_separator(base[0]) && is_windows_separator(base[1])) {
    // Counts separators after the leading pair: in "\\server\share\dir" the second one ends the
    // share, which gives "\\server\share".
    std::size_t seps = 0;
    for (std::size_t i = 2; i < base.size(); ++i)
      if (is_windows_separator(base[i]) && ++seps == 2) return base.substr(0, i);
    return base;
  }
  return {};
}

}  // namespace

std::string join_to_base(std::string_view base, std::string_view path, PathRules rules) {
  if (rules == PathRules::posix) {
    if (path.starts_with('/') || base.empty()) return std::string(path);
    std::string out(base);
    if (!out.ends_with('/')) out.push_back('/');
    return out.append(path);
  }
  if (windows_absolute(path)) return std::string(path);
  // With base "C:\work", "\x" becomes "C:\x".
  if (!path.empty() && is_windows_separator(path[0])) return std::string(windows_root(base)).append(path);
  // A drive-relative path of another drive ("D:x") has no base here to join.
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    // Setting bit 0x20 folds the case of the letters, so "c:x" against "C:\work" loses its drive
    // and is joined as "x", giving "C:\work\x".
    const auto root = windows_root(base);
    if (root.size() != 2 || (root[0] | 0x20) != (path[0] | 0x20)) return std::string(path);
    path.remove_prefix(2);
  }
  std::string out(base);
  // A base such as "C:\" already ends in a separator and gets no second one.
  if (!out.empty() && !is_windows_separator(out.back())) out.push_back('\\');
  return out.append(path);
}

std::optional<std::vector<std::string>> send_paths_from_args(const std::vector<std::string>& args,
                                                             std::string_view base, PathRules rules) {
  std::size_t i = 0;
  while (i < args.size() && args[i] != kSendArgument) ++i;
  if (i == args.size()) return std::nullopt;
  std::vector<std::string> paths;
  for (++i; i < args.size(); ++i) {
    // This also drops a repeated "--send".
    if (args[i].starts_with("--")) continue;
    paths.push_back(join_to_base(base, args[i], rules));
  }
  return paths;
}

CheckedSendPaths check_send_paths(const std::vector<std::string>& paths) {
  CheckedSendPaths checked;
  // The error_code form of exists() returns false instead of throwing when a path cannot be
  // resolved, so that path is listed as missing.
  for (const auto& path : paths) {
    std::error_code ec;
    (std::filesystem::exists(path, ec) ? checked.present : checked.missing).push_back(path);
  }
  return checked;
}

std::string missing_send_paths_message(const std::vector<std::string>& missing) {
  std::string text = "vantlerhub: not sending what does not exist: ";
  for (std::size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? "" : ", ") + missing[i];
  return text;
}

}  // namespace vhb::shell
