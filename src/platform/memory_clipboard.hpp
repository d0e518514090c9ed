#pragma once
// The clipboard kept in memory, for machines without a display and for tests:
// an owner is a table of targets, each with its data or unreadable, and
// writing replaces it with what a write offers.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard_access.hpp"

namespace vhb::platform {

class MemoryClipboard final : public ClipboardAccess {
 public:
  // Targets by name; no data means asking for that target fails.
  using Owner = std::map<std::string, std::optional<ClipboardBytes>>;

  ClipboardReadResult read(const ClipboardReadRules& rules) override;
  ClipboardWriteResult write(const ClipboardWrite& offer) override;

  // Another program takes the clipboard; none leaves it without an owner.
  // `targets_readable` false: the owner does not say what it offers.
  void set_owner(std::optional<Owner> owner, bool targets_readable = true);
  std::optional<Owner> owner() const;
  // The next write fails with this, leaving the clipboard as it is.
  void fail_next_write(ClipboardWriteFailure failure);

 private:
  // The clipboard is used from worker-pool threads (the clipboard sink's
  // writes, the agent's reads) while a test sets the owner on its own.
  mutable std::mutex mutex_;
  std::optional<Owner> owner_;
  bool targets_readable_ = true;
  std::optional<ClipboardWriteFailure> next_failure_;
};

}  // namespace vhb::platform
