/*
 * Keeps the automatic-check switch in a small JSON file. Reading reports no errors and falls back
 * to on, while saving hands the system's error text to the caller.
 */
#include "updater/updater_settings.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "codec/text.hpp"
#include "platform/atomic_write.hpp"

namespace vhb::updater {

bool read_auto_setting(const std::filesystem::path& settings_path) {
  std::ifstream in(settings_path, std::ios::binary);
  if (!in) return true;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return true;
  auto it = parsed.find("auto");
  // Only a real boolean counts; the quoted text "false" still reads as on.
  if (it == parsed.end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

std::string auto_setting_text(bool auto_check) {
  return std::string("{\n  \"auto\": ") + (auto_check ? "true" : "false") + "\n}";
}

boost::system::result<void, std::string> save_auto_setting(const std::filesystem::path& settings_path,
                                                           bool auto_check) {
  // The whole file is written anew, so it can hold no other key than this one.
  const std::string text = auto_setting_text(auto_check);
  auto written = platform::atomic_write(settings_path, codec::as_bytes(text));
  if (!written) return written.error().message();
  return {};
}

}  // namespace vhb::updater
