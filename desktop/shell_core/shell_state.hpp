#pragma once
// The state the desktop's native parts share: the shell preferences, the
// global shortcut registered at the moment, device names for notifications
// and the tray's rebuild flag. Each has its own lock, held only to copy.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shell_core/accelerator.hpp"
#include "shell_core/shell_prefs.hpp"

namespace vhb::shell {

class Shell {
 public:
  Shell(std::filesystem::path prefs_path, ShellPrefs prefs)
      : prefs_path_(std::move(prefs_path)), prefs_(std::move(prefs)) {}

  const std::filesystem::path& prefs_path() const { return prefs_path_; }

  ShellPrefs prefs() const {
    std::lock_guard lock(prefs_mutex_);
    return prefs_;
  }
  std::string ui_lang() const {
    std::lock_guard lock(prefs_mutex_);
    return prefs_.lang;
  }
  void replace_prefs(ShellPrefs prefs) {
    std::lock_guard lock(prefs_mutex_);
    prefs_ = std::move(prefs);
  }

  // The registered shortcut; the registration holds the lock while it talks to the system.
  std::mutex& shortcut_mutex() const { return shortcut_mutex_; }
  std::optional<Shortcut>& shortcut_locked() { return shortcut_; }
  bool shortcut_active() const {
    std::lock_guard lock(shortcut_mutex_);
    return shortcut_.has_value();
  }

  // The display name kept for a device, else the id up to its first "-".
  std::string device_name(const std::string& device_id) const {
    std::lock_guard lock(names_mutex_);
    if (auto it = device_names_.find(device_id); it != device_names_.end()) return it->second;
    return device_id.substr(0, device_id.find('-'));
  }
  void remember_device_name(const std::string& device_id, std::string name) {
    std::lock_guard lock(names_mutex_);
    device_names_[device_id] = std::move(name);
  }

  std::atomic<bool>& tray_rebuild_pending() { return tray_rebuild_pending_; }

 private:
  const std::filesystem::path prefs_path_;
  mutable std::mutex prefs_mutex_;
  ShellPrefs prefs_;
  mutable std::mutex shortcut_mutex_;
  std::optional<Shortcut> shortcut_;
  mutable std::mutex names_mutex_;
  std::map<std::string, std::string> device_names_;
  std::atomic<bool> tray_rebuild_pending_{false};
};

}  // namespace vhb::shell
