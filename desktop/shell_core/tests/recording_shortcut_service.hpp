#pragma once
// A global-shortcut service that keeps its registrations in memory and
// refuses the combinations "another program" holds.
#include <set>
#include <string>
#include <vector>

#include "shell_core/global_shortcut.hpp"

namespace vhb::shell {

class RecordingShortcutService final : public GlobalShortcutService {
 public:
  boost::system::result<void, std::string> register_shortcut(const Shortcut& s) override {
    calls.push_back("register " + name(s));
    if (held_elsewhere.contains(name(s))) return {boost::system::in_place_error, std::string("BadAccess")};
    registered.insert(name(s));
    return {};
  }
  void unregister_shortcut(const Shortcut& s) override {
    calls.push_back("unregister " + name(s));
    registered.erase(name(s));
  }
  static std::string name(const Shortcut& s) { return std::to_string(s.modifiers) + "+" + s.key; }

  std::set<std::string> held_elsewhere;
  std::set<std::string> registered;
  std::vector<std::string> calls;
};

}  // namespace vhb::shell
