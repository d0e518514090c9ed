#pragma once
// The records of folder sync and photo backup: one file's state, the three
// sync messages, and the outcomes of a backup run and of one folder sync as
// they are reported.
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
  return codec::record<SyncPlan>(
      "SyncPlan", codec::field("a_send", &SyncPlan::a_send), codec::field("b_send", &SyncPlan::b_send),
      codec::field("a_delete", &SyncPlan::a_delete), codec::field("b_delete", &SyncPlan::b_delete),
      codec::field("conflicts", &SyncPlan::conflicts), codec::field("final_state", &SyncPlan::final_state));
}

struct BackupResult {
  std::uint64_t offered = 0;
  std::uint64_t saved = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bytes = 0;
  std::string folder{};  // as the receiving device reports it
  bool operator==(const BackupResult&) const = default;
};

constexpr auto codec_record(codec::tag<BackupResult>) {
  return codec::record<BackupResult>(
      "BackupResult", codec::field("offered", &BackupResult::offered), codec::field("saved", &BackupResult::saved),
      codec::field("skipped", &BackupResult::skipped), codec::field("bytes", &BackupResult::bytes),
      codec::field("folder", &BackupResult::folder));
}

struct SyncStats {
  std::string folder{};  // the sync folder's name
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t deleted = 0;             // files the sync deleted, on this device and on the peer
  std::vector<std::string> conflicts{};  // paths in conflict, as the sync reported them
  std::uint64_t bytes = 0;
  bool operator==(const SyncStats&) const = default;
};

constexpr auto codec_record(codec::tag<SyncStats>) {
  return codec::record<SyncStats>(
      "SyncStats", codec::field("folder", &SyncStats::folder), codec::field("sent", &SyncStats::sent),
      codec::field("received", &SyncStats::received), codec::field("deleted", &SyncStats::deleted),
      codec::field("conflicts", &SyncStats::conflicts), codec::field("bytes", &SyncStats::bytes));
}

}  // namespace vhb::sync
