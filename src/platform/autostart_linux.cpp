// The autostart entry as an XDG autostart file (freedesktop Desktop Entry
// and Desktop Application Autostart specifications).
#include <cstdlib>

#include "codec/text.hpp"
#include "platform/atomic_write.hpp"
#include "platform/autostart.hpp"
#include "platform/file_contents.hpp"
#include "platform/xdg_dirs.hpp"

namespace vhb::platform {

namespace {

// Characters that make the Exec rules quote an argument.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside a quoted argument.
constexpr std::string_view kExecQuotedEscapes = "\"`$\\";

}  // namespace

// The desktop file's escapes of string values, applied after the Exec quoting.
std::string desktop_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

// Reverses desktop_string_value in a single pass, so a doubled backslash followed by "n" yields a
// backslash and an "n", not a newline. It also reads "\s" as a space, which the writer does not
// produce. A lone backslash at the end makes the value malformed.
std::optional<std::string> unescape_desktop_string(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // Not a string escape: left for the Exec rules (";" of lists is kept too).
      default: out.push_back('\\'); out.push_back(text[i]);
    }
  }
  return out;
}

// "%%" is a literal percent; a field code (%f, %u, ...) is no part of the path.
std::string undo_percent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    // Skipping the second percent of a pair turns "%%%%" into "%%"; a single one, as in "%u",
    // stays as it is.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

// Without a configuration home the folder is relative to the working directory.
std::filesystem::path autostart_folder() { return xdg_config_home().value_or(".config") / "autostart"; }
std::filesystem::path legacy_autostart_file_path() { return autostart_folder() / kLegacyAutostartFileName; }

}  // namespace

std::filesystem::path autostart_file_path() { return autostart_folder() / kAutostartFileName; }

// Applies three layers in a fixed order, which desktop_exec_arguments undoes in reverse: percent
// doubling, quoting, string escapes. For /opt/$x, quoting gives "/opt/\$x" and the string escapes
// then double the backslash: "/opt/\\$x". A backslash in the argument itself ends up as four.
std::string desktop_exec_argument(std::string_view argument) {
  std::string percent;
  for (const char c : argument) {
    percent.push_back(c);
    if (c == '%') percent.push_back('%');
  }
  // An empty argument takes the quoted path too, since without quotes it would vanish between the
  // separating spaces.
  if (!percent.empty() && percent.find_first_of(kExecReserved) == std::string::npos)
    return desktop_string_value(percent);
  std::string quoted = "\"";
  for (const char c : percent) {
    if (kExecQuotedEscapes.find(c) != std::string_view::npos) quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return desktop_string_value(quoted);
}

// Splits at spaces outside quotes. An empty value gives an empty list rather than none, so callers
// must check for that before taking the first argument.
std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view exec_value) {
  const auto line = unescape_desktop_string(exec_value);
  if (!line) return std::nullopt;
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::string& s = *line;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (s[i] == '"') {
      for (++i;; ++i) {
        if (i == s.size()) return std::nullopt;  // no closing quote
        if (s[i] == '"') break;
        if (s[i] == '\\') {
          // Inside quotes a backslash may stand only before one of the four characters the writer
          // escapes; anything else makes the whole value malformed.
          if (i + 1 == s.size() || kExecQuotedEscapes.find(s[i + 1]) == std::string_view::npos) return std::nullopt;
          ++i;
        }
        arg.push_back(s[i]);
      }
      ++i;
      // A closing quote must end the argument, so "a"b is refused rather than joined.
      if (i < s.size() && s[i] != ' ') return std::nullopt;
    } else {
      while (i < s.size() && s[i] != ' ') arg.push_back(s[i++]);
    }
    // Percent signs come last because the writer doubled them first, before any quoting.
    args.push_back(undo_percent(arg));
  }
  return args;
}

std::string autostart_desktop_entry(const std::filesystem::path& executable) {
  std::string text = "[Desktop Entry]\nType=Application\nName=Vantler Hub\nExec=";
  // autostart_entry_matches applies the same lossy conversion, so a path that is not valid UTF-8
  // still compares equal to its own entry.
  text += desktop_exec_argument(codec::utf8_lossy(executable.native()));
  text += " ";
  text += desktop_exec_argument(kAutostartArgument);
  text += "\n";
  return text;
}

std::optional<std::string> desktop_entry_exec(std::string_view file_text) {
  std::optional<std::string> exec;
  bool in_entry = false;
  bool hidden = false;
  while (!file_text.empty()) {
    const auto end = file_text.find('\n');
    std::string_view line = file_text.substr(0, end);
    file_text = end == std::string_view::npos ? std::string_view() : file_text.substr(end + 1);
    if (line.starts_with('[')) {
      // Any other group header ends the entry, so an Exec line of a desktop action is not picked
      // up.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Exec") exec = std::string(value);
    if (key == "Hidden") hidden = value == "true";
  }
  // Decided after the loop because Hidden may come after Exec in the group. When a key is
  // repeated, its last value counts.
  if (hidden) return std::nullopt;
  return exec;
}

boost::system::result<void, std::error_code> install_autostart_entry(const std::filesystem::path& executable) {
  const std::string text = autostart_desktop_entry(executable);
  // A file of the user's configuration, not a secret: the usual modes.
  auto written = atomic_write(autostart_file_path(), codec::as_bytes(text), {.owner_only = false});
  // Returning here leaves the older entry in place, so a failed write does not cost the user an
  // autostart that already worked.
  if (!written) return written;
  // The older name would start the program a second time.
  std::error_code ec;
  std::filesystem::remove(legacy_autostart_file_path(), ec);
  return {};
}

// Both names must go, since query_autostart_entry falls back to the older one and would still
// report an entry. Removing a missing file sets no error; a real error stops the loop, and a
// failure on the first name leaves the second untouched.
boost::system::result<void, std::error_code> remove_autostart_entry() {
  for (const auto& file : {autostart_file_path(), legacy_autostart_file_path()}) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return ec;
  }
  return {};
}

std::optional<std::string> query_autostart_entry() {
  auto text = read_file_contents(autostart_file_path());
  // The older file is consulted when the new one cannot be read, not when it is hidden: a hidden
  // new entry gives none.
  if (!text) text = read_file_contents(legacy_autostart_file_path());
  if (!text) return std::nullopt;
  return desktop_entry_exec(*text);
}

bool autostart_entry_matches(const std::filesystem::path& executable) {
  const auto exec = query_autostart_entry();
  if (!exec) return false;
  const auto args = desktop_exec_arguments(*exec);
  // Comparing the parsed argument makes the quoting style irrelevant. Later arguments are not
  // looked at, so an entry without "--minimized" matches too.
  return args && !args->empty() && args->front() == codec::utf8_lossy(executable.native());
}

}  // namespace vhb::platform
