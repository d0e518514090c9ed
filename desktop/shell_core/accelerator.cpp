/*
 * Turns shortcut text into modifier bits, a canonical key name and an X keysym name.
 * check_shortcut trims the text and passes it to parse_accelerator, which splits it at "+" and
 * tries each part first as a modifier, then as a key. Name matching works on lower-cased copies,
 * while results use the spelling of the tables. Failures come back as text, and nothing is kept
 * between calls.
 */
#include "shell_core/accelerator.hpp"

#include <array>
#include <optional>
#include <vector>

#include "codec/text.hpp"

namespace vhb::shell {

namespace {

using Failure = boost::system::result<Shortcut, std::string>;

// In kAliases the second field holds a name from kNamedKeys, not a keysym, so an alias needs a
// further lookup to reach its keysym.
struct NamedKey {
  std::string_view name;
  std::string_view keysym;
};

// Keys beyond letters, digits and F1 to F24, by their key code names.
constexpr std::array<NamedKey, 45> kNamedKeys = {{
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Prior"},
    {"PageDown", "Next"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Backquote", "grave"},
    {"PrintScreen", "Print"},
    {"Pause", "Pause"},
    {"ScrollLock", "Scroll_Lock"},
    {"Numpad0", "KP_0"},
    {"Numpad1", "KP_1"},
    {"Numpad2", "KP_2"},
    {"Numpad3", "KP_3"},
    {"Numpad4", "KP_4"},
    {"Numpad5", "KP_5"},
    {"Numpad6", "KP_6"},
    {"Numpad7", "KP_7"},
    {"Numpad8", "KP_8"},
    {"Numpad9", "KP_9"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
}};

// Other spellings of the same keys.
constexpr std::array<NamedKey, 7> kAliases = {{
    {"Up", "ArrowUp"},
    {"Down", "ArrowDown"},
    {"Left", "ArrowLeft"},
    {"Right", "ArrowRight"},
    {"Esc", "Escape"},
    {"Return", "Enter"},
    {"Del", "Delete"},
}};

// Folds ASCII letters only and ignores the locale; other bytes, including those of UTF-8
// sequences, pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Expects a name already in lower case. The combined spellings such as "cmdorctrl" mean Ctrl here,
// while plain "cmd" or "command" means Super.
std::optional<std::uint8_t> modifier_named(const std::string& name) {
  for (const auto* n : {"commandorcontrol", "cmdorctrl", "commandorctrl", "cmdorcontrol", "control", "ctrl"})
    if (name == n) return kModCtrl;
  if (name == "alt" || name == "option") return kModAlt;
  if (name == "shift") return kModShift;
  for (const auto* n : {"super", "command", "cmd", "meta"})
    if (name == n) return kModSuper;
  return std::nullopt;
}

// Returns the canonical name and the keysym, or nothing for an unknown key. Aliases are replaced
// first, so "Esc" becomes "escape" and is then found in kNamedKeys like the full name.
std::optional<std::pair<std::string, std::string>> key_named(std::string_view written) {
  std::string name = lower(written);
  for (const auto& alias : kAliases)
    if (name == lower(alias.name)) name = lower(alias.keysym);
  // KeyB and Digit5, the raw key codes, are B and 5.
  if (name.size() == 4 && name.starts_with("key")) name.erase(0, 3);
  if (name.size() == 6 && name.starts_with("digit")) name.erase(0, 5);
  if (name.size() == 1) {
    const char c = name[0];
    // Letters are canonical in upper case but have lower-case keysyms: "KeyB" is cut to "b" and
    // gives "B" and "b".
    if (c >= 'a' && c <= 'z') return std::pair{std::string(1, static_cast<char>(c - 'a' + 'A')), name};
    if (c >= '0' && c <= '9') return std::pair{name, name};
  }
  // At most two digits follow the f, so n cannot exceed 99. "F5" gives 5 and is accepted; "F05"
  // fails the leading-zero test and "F25" the range, and both then find no match in the table.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') {
      const std::string canonical = "F" + std::to_string(n);
      return std::pair{canonical, canonical};
    }
  }
  for (const auto& key : kNamedKeys)
    if (name == lower(key.name)) return std::pair{std::string(key.name), std::string(key.keysym)};
  return std::nullopt;
}

}  // namespace

// Example: "CommandOrControl+Shift+B" sets 1, then 4, making modifiers 5, and ends with key "B"
// and keysym "b".
boost::system::result<Shortcut, std::string> parse_accelerator(std::string_view text) {
  Shortcut out;
  bool have_key = false;
  std::string_view rest = text;
  for (;;) {
    const auto plus = rest.find('+');
    const std::string_view part = codec::trim_white_space(rest.substr(0, plus));
    // Catches empty text, a leading or trailing "+" and a doubled one as in "Ctrl++B". A plus sign
    // can therefore never name a key itself.
    if (part.empty()) return Failure(boost::system::in_place_error, "empty name in `" + std::string(text) + "`");
    const std::string name = lower(part);
    if (auto mod = modifier_named(name)) {
      if (have_key) return Failure(boost::system::in_place_error, "a modifier after the key `" + out.key + "`");
      // OR makes a repeated modifier harmless: "Ctrl+Control+B" equals "Ctrl+B".
      out.modifiers |= *mod;
    } else if (auto key = key_named(part)) {
      if (have_key)
        return Failure(boost::system::in_place_error,
                       "more than one key: `" + out.key + "` and `" + std::string(part) + "`");
      out.key = std::move(key->first);
      out.keysym = std::move(key->second);
      have_key = true;
    } else {
      return Failure(boost::system::in_place_error, "unknown key name `" + std::string(part) + "`");
    }
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  // Reached when the text holds modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return Failure(boost::system::in_place_error, "no key in `" + std::string(text) + "`");
  return out;
}

boost::system::result<Shortcut, std::string> check_shortcut(std::string_view text) {
  auto parsed = parse_accelerator(codec::trim_white_space(text));
  if (!parsed) return Failure(boost::system::in_place_error, "invalid shortcut: " + parsed.error());
  // Shift does not count: "Shift+B" has modifiers 4, and 4 & (1 | 2 | 8) is 0, so it is refused,
  // as is a bare "F5".
  if ((parsed->modifiers & (kModCtrl | kModAlt | kModSuper)) == 0)
    return Failure(boost::system::in_place_error, std::string(kNoPrimaryModifier));
  return parsed;
}

}  // namespace vhb::shell
