/*
 * Works out the user's base folders from environment variables. Each value passes one filter,
 * counts; a refused one gives way to a path under home_dir, which uses the same filter, so without
 * a usable HOME the result can be none. The list of data folders filters entry by entry and falls
 * back as a whole.
 */
#include "platform/xdg_dirs.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/text.hpp"

namespace vhb::platform {

namespace {

namespace fs = std::filesystem;

bool counts(std::string_view value) {
  return !value.empty() && codec::is_valid_utf8(value) && fs::path(value).is_absolute();
}

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !counts(value)) return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> base_dir(const char* name, const char* under_home) {
  if (auto dir = absolute_env(name)) return dir;
  if (auto home = home_dir()) return *home / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() { return absolute_env("HOME"); }

std::optional<fs::path> xdg_data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> xdg_config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> xdg_cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }

std::vector<fs::path> xdg_data_dirs() {
  std::vector<fs::path> dirs;
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = value != nullptr ? value : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // Without a colon, substr takes all that is left. "/a::rel:/b" gives /a and /b: the empty and
    // the relative entry are skipped.
    const std::string_view entry = rest.substr(0, colon);
    if (counts(entry)) dirs.emplace_back(std::string(entry));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (dirs.empty()) dirs = {"/usr/local/share", "/usr/share"};
  return dirs;
}

}  // namespace vhb::platform
