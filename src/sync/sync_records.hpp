#pragma once
// The records of folder sync: one file's state and the three sync messages.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::sync {

// One file of a synced folder.
struct SyncEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970, 0 before
  std::string hash{};       // 32 lower-case hex digits: the first 16 bytes of BLAKE3
  bool operator==(const SyncEntry&) const = default;
};

constexpr auto codec_record(codec::tag<SyncEntry>) {
  // Base records written by older builds hold [size, mtime, hash].
  return codec::record<SyncEntry>("SyncEntry", codec::RecordOptions{.positional = true, .positional_json_only = true},
                                  codec::field("size", &SyncEntry::size), codec::field("mtime", &SyncEntry::mtime),
                                  codec::field("hash", &SyncEntry::hash));
}

// Relative path ("/"-joined, byte order) to entry.
using Manifest = std::map<std::string, SyncEntry>;

struct SyncManifestMessage {
  std::string folder{};
  Manifest entries{};
  bool operator==(const SyncManifestMessage&) const = default;
};

constexpr auto codec_record(codec::tag<SyncManifestMessage>) {
  return codec::record<SyncManifestMessage>("SyncManifest", codec::field("folder", &SyncManifestMessage::folder),
                                            codec::field("entries", &SyncManifestMessage::entries));
}

// Side a starts the sync and sends the manifest; side b answers with the plan.
struct SyncPlan {
  std::vector<std::string> a_send{};
  std::vector<std::string> b_send{};
  std::vector<std::string> a_delete{};
  std::vector<std::string> b_delete{};
  std::vector<std::string> conflicts{};
  Manifest final_state{};
  bool operator==(const SyncPlan&) const = default;
};

constexpr auto codec_record(codec::tag<SyncPlan>) {
  return codec::record<SyncPlan>("SyncPlan", codec::field("a_send", &SyncPlan::a_send),
                                 codec::field("b_send", &SyncPlan::b_send),
                                 codec::field("a_delete", &SyncPlan::a_delete),
                                 codec::field("b_delete", &SyncPlan::b_delete),
                                 codec::field("conflicts", &SyncPlan::conflicts),
                                 codec::field("final_state", &SyncPlan::final_state));
}

}  // namespace vhb::sync
