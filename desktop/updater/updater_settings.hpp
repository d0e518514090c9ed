#pragma once
// The one updater setting the user keeps, automatic checks on or off, in
// updater.json in the data directory.
#include <boost/system/result.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace vhb::updater {

inline constexpr std::string_view kUpdaterSettingsFile = "updater.json";

// The switch under "auto"; on when the file is missing, unreadable, not a
// JSON object, or holds anything but a boolean there.
bool read_auto_setting(const std::filesystem::path& settings_path);

// The file's text: three lines, two-space indent, no final line break.
std::string auto_setting_text(bool auto_check);

// Replaces the file (its folders made as needed); the error is the system's text.
boost::system::result<void, std::string> save_auto_setting(const std::filesystem::path& settings_path, bool auto_check);

}  // namespace vhb::updater
