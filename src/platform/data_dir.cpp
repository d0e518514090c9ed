#include "platform/data_dir.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "codec/text.hpp"
#include "platform/xdg_dirs.hpp"

namespace vhb::platform {

namespace {

// An empty value would put the data in the working directory (or at the
// root), never what someone who cleared the variable meant: it counts as unset.
std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string text(value);
  if (!codec::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::filesystem::path data_dir(std::string_view folder_name) {
  namespace fs = std::filesystem;
  const fs::path folder{std::string(folder_name)};
  if (auto home = usable_env("VHB_HOME")) return fs::path(*home);
  if (auto data_home = xdg_data_home()) return *data_home / folder;
  return fs::path(".") / folder;
}

}  // namespace vhb::platform
