#pragma once
// The outcomes of a backup run and of one folder sync, as they are reported.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::plus {

struct BackupResult {
  std::uint64_t offered = 0;
  std::uint64_t saved = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bytes = 0;
  std::string folder{};  // as the receiving device reports it
  bool operator==(const BackupResult&) const = default;
};

constexpr auto codec_record(codec::tag<BackupResult>) {
  return codec::record<BackupResult>("BackupResult", codec::field("offered", &BackupResult::offered),
                                     codec::field("saved", &BackupResult::saved),
                                     codec::field("skipped", &BackupResult::skipped),
                                     codec::field("bytes", &BackupResult::bytes),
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
  return codec::record<SyncStats>("SyncStats", codec::field("folder", &SyncStats::folder),
                                  codec::field("sent", &SyncStats::sent),
                                  codec::field("received", &SyncStats::received),
                                  codec::field("deleted", &SyncStats::deleted),
                                  codec::field("conflicts", &SyncStats::conflicts),
                                  codec::field("bytes", &SyncStats::bytes));
}

}  // namespace vhb::plus
