/*
 * Plays a clipboard from a table of targets, with one mutex held for the whole of each call. Reads
 * go through read_offered_targets and writes through targets_for_write; this class supplies only
 * the table and the failures set beforehand.
 */
#include "platform/memory_clipboard.hpp"

#include <utility>
#include <vector>

namespace vhb::platform {

ClipboardReadResult MemoryClipboard::read(const ClipboardReadRules& rules) {
  std::lock_guard lock(mutex_);
  if (!owner_) return ClipboardOffer{};
  if (!targets_readable_) return ClipboardReadResult(boost::system::in_place_error, std::string(kClipboardUncheckable));
  std::vector<std::string> names;
  // Targets without data are listed too: they are offered, and fail only when fetched.
  for (const auto& [name, data] : *owner_) names.push_back(name);
  // Reads owner_ without locking, since read already holds the mutex, which cannot be locked twice
  // by one thread.
  const auto fetch = [this](std::string_view target) -> std::optional<ClipboardBytes> {
    auto found = owner_->find(std::string(target));
    if (found == owner_->end()) return std::nullopt;
    return found->second;
  };
  return read_offered_targets(names, fetch, rules);
}

ClipboardWriteResult MemoryClipboard::write(const ClipboardWrite& offer) {
  std::lock_guard lock(mutex_);
  if (next_failure_) {
    auto failure = std::move(*next_failure_);
    // Moving the value out leaves the optional engaged, so without the reset every later write
    // would fail too.
    next_failure_.reset();
    return ClipboardWriteResult(boost::system::in_place_error, std::move(failure));
  }
  Owner owner;
  for (auto& target : targets_for_write(offer)) owner.emplace(std::move(target.name), std::move(target.data));
  owner_ = std::move(owner);
  targets_readable_ = true;
  return {};
}

void MemoryClipboard::set_owner(std::optional<Owner> owner, bool targets_readable) {
  std::lock_guard lock(mutex_);
  owner_ = std::move(owner);
  targets_readable_ = targets_readable;
}

std::optional<MemoryClipboard::Owner> MemoryClipboard::owner() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

void MemoryClipboard::fail_next_write(ClipboardWriteFailure failure) {
  std::lock_guard lock(mutex_);
  next_failure_ = std::move(failure);
}

}  // namespace vhb::platform
