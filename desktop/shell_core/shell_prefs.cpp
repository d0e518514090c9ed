/*
 * Turns the preferences into JSON and back, for the file and for the web interface. Both readers
 * share read_over, which lays the given values over a set of defaults, and both writers go through
 * the same codec record, so a field added there reaches the file and the reply alike. Loading
 * falls back to the defaults as a whole, while saving reports its failures.
 */
#include "shell_core/shell_prefs.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "codec/api.hpp"
#include "platform/file_contents.hpp"
#include "platform/private_dir.hpp"
#include "shell_core/system_ui_lang.hpp"

namespace vhb::shell {

namespace {

using PrefsResult = boost::system::result<ShellPrefs, std::string>;

// Reads over the given defaults: the record reader leaves the fields a text
// does not name as they were.
PrefsResult read_over(codec::ValueReader& r, ShellPrefs prefs, std::string_view where_suffix = {}) {
  // prefs is this function's own copy, so a read that fails halfway leaves the caller's defaults
  // untouched.
  if (auto res = codec::Codec<ShellPrefs>::read(r, prefs); !res)
    return PrefsResult(boost::system::in_place_error, res.error().message + std::string(where_suffix));
  return prefs;
}

}  // namespace

ShellPrefs default_shell_prefs(std::string_view lang) {
  ShellPrefs prefs;
  prefs.lang = std::string(lang);
  return prefs;
}

ShellPrefs default_shell_prefs() { return default_shell_prefs(ui_lang_code(system_ui_lang())); }

PrefsResult read_shell_prefs(std::string_view json_text, ShellPrefs defaults) {
  codec::JsonReader r(json_text);
  auto prefs = read_over(r, std::move(defaults));
  if (!prefs) return PrefsResult(boost::system::in_place_error, prefs.error() + r.where());
  return prefs;
}

PrefsResult read_shell_prefs_value(const nlohmann::json& value, ShellPrefs defaults) {
  codec::JsonValueReader r(value);
  return read_over(r, std::move(defaults));
}

std::string shell_prefs_file_text(const ShellPrefs& prefs) { return codec::to_json(prefs, /*pretty=*/true); }

std::string shell_prefs_view(const ShellPrefs& prefs, bool shortcut_active) {
  std::string out;
  codec::JsonWriter w(out);
  // The count includes the two keys added by hand below, eight fields and two making ten, and has
  // to change with them.
  w.begin_map(codec::Codec<ShellPrefs>::member_count(prefs) + 2);
  codec::Codec<ShellPrefs>::write_members(w, prefs);
  w.key("shortcut_active");
  w.boolean(shortcut_active);
  w.key("notification_actions");
  w.boolean(true);
  w.end_map();
  return out;
}

ShellPrefs load_shell_prefs(const std::filesystem::path& file) {
  ShellPrefs defaults = default_shell_prefs();
  auto text = platform::read_file_contents(file);
  if (!text) return defaults;
  // Passed as a copy, since defaults is still needed if the text is refused.
  auto prefs = read_shell_prefs(*text, defaults);
  return prefs ? *prefs : defaults;
}

boost::system::result<void, std::string> save_shell_prefs(const std::filesystem::path& file, const ShellPrefs& prefs) {
  using Saved = boost::system::result<void, std::string>;
  if (const auto made = platform::create_private_directories(file.parent_path()))
    return Saved(boost::system::in_place_error, made.message());
  std::error_code ec;
  auto temp = file;
  // replace_extension supplies the missing dot: "desktop-shell.json" gives
  // "desktop-shell.json.tmp", in the same folder as the file it will replace.
  temp.replace_extension("json.tmp");
  // Written in full before the rename, so a failed write leaves the old preferences file in place.
  if (auto written = platform::write_file_contents(temp, shell_prefs_file_text(prefs)); !written)
    return Saved(boost::system::in_place_error, written.error().message());
  std::filesystem::rename(temp, file, ec);
  if (ec) return Saved(boost::system::in_place_error, ec.message());
  return {};
}

}  // namespace vhb::shell
