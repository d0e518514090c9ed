#include "sync/sync_plan.hpp"

#include <algorithm>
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

// codec::to_lowercase, without its decoding for the ASCII names most paths have.
std::string lowercase(const std::string& path) {
  if (!std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return codec::to_lowercase(path);
  std::string out = path;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Two paths of `entries` that differ only in letter case, the earlier first.
std::optional<std::string> case_collision(const Manifest& entries) {
  std::unordered_map<std::string, const std::string*> seen;
  seen.reserve(entries.size());
  for (const auto& [path, _] : entries) {
    auto [at, fresh] = seen.emplace(lowercase(path), &path);
    if (!fresh && *at->second != path) return *at->second + " / " + path + " (differ only in upper/lower case)";
  }
  return std::nullopt;
}

std::optional<std::string> entries_refusal(const Manifest& entries) {
  for (const auto& [path, entry] : entries)
    if (auto refused = entry_refusal(path, entry)) return refused;
  return case_collision(entries);
}

}  // namespace

std::optional<std::string> validate_manifest(const Manifest& entries) { return entries_refusal(entries); }

std::optional<std::string> accept_manifest(const Manifest& entries) {
  if (entries.size() > kMaxManifestEntries) return std::string("too many files");
  if (auto refused = validate_manifest(entries)) return std::string(kCannotSync) + *refused;
  return std::nullopt;
}

SyncPlan compute_sync_plan(const Manifest& a, const Manifest& b, const Manifest& base) {
  SyncPlan plan;
  const auto equal = [](const SyncEntry* x, const SyncEntry* y) { return x && y && x->hash == y->hash; };
  // The three manifests walked together in path order: each path once, the
  // plan's lists and the final state in path order too.
  auto ia = a.begin();
  auto ib = b.begin();
  auto io = base.begin();
  for (;;) {
    const std::string* next = nullptr;
    for (const auto& [it, end] : {std::pair{ia, a.end()}, std::pair{ib, b.end()}, std::pair{io, base.end()}})
      if (it != end && (next == nullptr || it->first < *next)) next = &it->first;
    if (next == nullptr) break;
    const std::string& path = *next;  // a node of one of the maps, which stay as they are
    const auto take = [&](Manifest::const_iterator& it, const Manifest& m) -> const SyncEntry* {
      if (it == m.end() || it->first != path) return nullptr;
      return &(it++)->second;
    };
    const SyncEntry* ea = take(ia, a);
    const SyncEntry* eb = take(ib, b);
    const SyncEntry* eo = take(io, base);
    const auto keep = [&](const SyncEntry* e) { plan.final_state.emplace_hint(plan.final_state.end(), path, *e); };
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
