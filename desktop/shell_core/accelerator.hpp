#pragma once
// Accelerator texts of the global shortcut: modifier names and one key name
// joined by "+" ("CommandOrControl+Shift+B"), names read without regard to
// case. Key names are the keyboard's key code names as the web interface's
// recorder writes them (B, 5, F5, Space, ArrowUp; KeyB and Digit5 too).
#include <boost/system/result.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vhb::shell {

enum Modifier : std::uint8_t { kModCtrl = 1, kModAlt = 2, kModShift = 4, kModSuper = 8 };

// A parsed shortcut: its modifiers and its one key, by the key's canonical
// name and the X keysym name that grabbing it takes.
struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string key;
  std::string keysym;
  bool operator==(const Shortcut& other) const { return modifiers == other.modifiers && key == other.key; }
};

inline constexpr std::string_view kDefaultShortcut = "CommandOrControl+Shift+B";
inline constexpr std::string_view kNoPrimaryModifier = "add Ctrl, Alt or Win/Cmd to the shortcut";

// The accelerator grammar alone; the error is the parser's own text.
boost::system::result<Shortcut, std::string> parse_accelerator(std::string_view text);

// The text trimmed and parsed ("invalid shortcut: " + the parser's text on
// failure), holding Ctrl, Alt or Super (kNoPrimaryModifier otherwise).
boost::system::result<Shortcut, std::string> check_shortcut(std::string_view text);

}  // namespace vhb::shell
