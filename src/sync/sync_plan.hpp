#pragma once
// The plan of one folder sync: side b checks side a's manifest, compares it
// with its own scan and the base record of their last sync, and decides
// which files each side sends and removes; side a checks the plan it gets.
#include <optional>
#include <string>

#include "sync/sync_records.hpp"

namespace vhb::sync {

// The most entries of a manifest, and of a plan's final state.
inline constexpr std::size_t kMaxManifestEntries = 50'000;
inline constexpr std::size_t kMaxFinalStateEntries = 100'000;

// Side b's acceptance of a received manifest: "too many files", or
// "cannot sync " and the first refused entry or case collision.
std::optional<std::string> accept_manifest(const Manifest& entries);
// The entry and case-collision checks alone, without the "cannot sync " prefix.
std::optional<std::string> validate_manifest(const Manifest& entries);

SyncPlan compute_sync_plan(const Manifest& a, const Manifest& b, const Manifest& base);

// Side a's check of a received plan against the manifest it sent and its base record.
std::optional<std::string> validate_plan(const SyncPlan& plan, const Manifest& sent, const Manifest& base);

}  // namespace vhb::sync
