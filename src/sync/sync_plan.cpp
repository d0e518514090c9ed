#include "sync/sync_plan.hpp"

#include <set>
#include <unordered_map>

#include "codec/text.hpp"
#include "sync/blob_transfer.hpp"
#include "sync/sync_state.hpp"

namespace vhb::sync {

namespace {

constexpr std::string_view kCannotSync = "cannot sync ";
constexpr std::size_t kHashTextSize = 32;

// The entry rules both sides apply: a name this device can hold, a size
// within the blob limit and a 32-character hash.
std::optional<std::string> entry_refusal(const std::string& path, const SyncEntry& entry) {
  if (!name_allowed_on_this_device(path)) return path + " (name not allowed on this device)";
  if (entry.size > kMaxBlobSize || entry.hash.size() != kHashTextSize) return path + " (invalid entry)";
  return std::nullopt;
}

// Two paths of `entries` that differ only in letter case, the earlier first.
std::optional<std::string> case_collision(const Manifest& entries) {
  std::unordered_map<std::string, const std::string*> seen;
  seen.reserve(entries.size());
  for (const auto& [path, _] : entries) {
    auto [at, fresh] = seen.emplace(codec::to_lowercase(path), &path);
    if (!fresh && *at->second != path) return *at->second + " / " + path + " (differ only in upper/lower case)";
  }
  return std::nullopt;
}

std::optional<std::string> entries_refusal(const Manifest& entries) {
  for (const auto& [path, entry] : entries)
    if (auto refused = entry_refusal(path, entry)) return refused;
  return case_collision(entries);
}

const SyncEntry* find(const Manifest& m, const std::string& path) {
  const auto it = m.find(path);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> validate_manifest(const Manifest& entries) { return entries_refusal(entries); }

std::optional<std::string> accept_manifest(const Manifest& entries) {
  if (entries.size() > kMaxManifestEntries) return std::string("too many files");
  if (auto refused = validate_manifest(entries)) return std::string(kCannotSync) + *refused;
  return std::nullopt;
}

SyncPlan compute_sync_plan(const Manifest& a, const Manifest& b, const Manifest& base) {
  std::set<std::string> paths;
  for (const auto* m : {&a, &b, &base})
    for (const auto& [path, _] : *m) paths.insert(path);
  SyncPlan plan;
  const auto equal = [](const SyncEntry* x, const SyncEntry* y) { return x && y && x->hash == y->hash; };
  for (const auto& path : paths) {
    const SyncEntry* ea = find(a, path);
    const SyncEntry* eb = find(b, path);
    const SyncEntry* eo = find(base, path);
    const auto keep = [&](const SyncEntry* e) { plan.final_state.emplace(path, *e); };
    if (ea && eb && equal(ea, eb)) {
      keep(ea);  // 1
    } else if (!ea && !eb) {
      // 2: only the base knew it
    } else if (ea && equal(ea, eo) && !eb) {
      plan.a_delete.push_back(path);  // 3
    } else if (ea && equal(ea, eo) && eb) {
      plan.b_send.push_back(path);  // 4
      keep(eb);
    } else if (!ea && eb && !eo) {
      plan.b_send.push_back(path);  // 5
      keep(eb);
    } else if (ea && eb && equal(eb, eo)) {
      plan.a_send.push_back(path);  // 6
      keep(ea);
    } else if (!ea && eb && equal(eb, eo)) {
      plan.b_delete.push_back(path);  // 7
    } else if (ea && !eb) {
      plan.a_send.push_back(path);  // 8 and 9: an edit wins over a deletion
      keep(ea);
    } else if (!ea && eb) {
      plan.b_send.push_back(path);  // 10
      keep(eb);
    } else {
      // 11: both changed, or both new and different; the later time wins, side a on a tie.
      plan.conflicts.push_back(path);
      if (eb->mtime > ea->mtime) {
        plan.b_send.push_back(path);
        keep(eb);
      } else {
        plan.a_send.push_back(path);
        keep(ea);
      }
    }
  }
  return plan;
}

std::optional<std::string> validate_plan(const SyncPlan& plan, const Manifest& sent, const Manifest& base) {
  if (plan.final_state.size() > kMaxFinalStateEntries) return std::string("invalid final state");
  if (auto refused = entries_refusal(plan.final_state)) return std::string(kCannotSync) + *refused;
  const auto in = [](const Manifest& m, const std::string& p) { return m.count(p) != 0; };
  for (const auto* list : {&plan.a_send, &plan.b_send, &plan.a_delete, &plan.b_delete, &plan.conflicts}) {
    for (const auto& path : *list) {
      if (!name_allowed_on_this_device(path)) return "unsafe path " + path;
      if (!in(sent, path) && !in(plan.final_state, path) && !in(base, path)) return path + " is in neither manifest";
    }
  }
  bool consistent = true;
  for (const auto& p : plan.a_send) consistent = consistent && in(sent, p);
  for (const auto& p : plan.b_send) consistent = consistent && in(plan.final_state, p);
  for (const auto& p : plan.a_delete) consistent = consistent && in(sent, p) && in(base, p) && !in(plan.final_state, p);
  for (const auto& p : plan.b_delete) consistent = consistent && in(base, p);
  if (!consistent) return std::string("inconsistent plan");
  return std::nullopt;
}

}  // namespace vhb::sync
