#pragma once
// Photo backup on one "photo_backup" stream, in rounds: the sender offers up
// to 1000 items (BackupHave), the receiver answers with the keys it wants
// (BackupWant), the wanted files follow as blobs; BackupDone ends the
// offers and the receiver answers with its summary in an Ack. The receiver
// keeps an index of every key it stored, per sending device.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "session/extended_error.hpp"
#include "identity/device_info.hpp"
#include "rt/task.hpp"
#include "session/session.hpp"
#include "session/session_stream.hpp"
#include "sync/backup_items.hpp"
#include "sync/blob_transfer.hpp"
#include "sync/sync_records.hpp"
#include "sync/sync_state.hpp"

namespace vhb::sync {

inline constexpr std::size_t kBackupRoundItems = 1000;

struct BackupHave {
  std::vector<BackupItem> items{};
  bool operator==(const BackupHave&) const = default;
};
constexpr auto codec_record(codec::tag<BackupHave>) {
  return codec::record<BackupHave>("BackupHave", codec::field("items", &BackupHave::items));
}

struct BackupWant {
  std::vector<std::string> keys{};
  bool operator==(const BackupWant&) const = default;
};
constexpr auto codec_record(codec::tag<BackupWant>) {
  return codec::record<BackupWant>("BackupWant", codec::field("keys", &BackupWant::keys));
}

// The summary as the sender reads it: "folder" may be missing.
struct BackupSummary {
  std::uint64_t offered = 0, saved = 0, skipped = 0, bytes = 0;
  std::string folder{};
  bool operator==(const BackupSummary&) const = default;
};
constexpr auto codec_record(codec::tag<BackupSummary>) {
  return codec::record<BackupSummary>(
      "BackupResult", codec::field("offered", &BackupSummary::offered), codec::field("saved", &BackupSummary::saved),
      codec::field("skipped", &BackupSummary::skipped), codec::field("bytes", &BackupSummary::bytes),
      codec::field("folder", &BackupSummary::folder, {.default_if_missing = true}));
}

using BackupContext = ReceiveContext;

// The receiver of one stream from `peer`, storing under `backup_root`.
rt::Task<session::ExtendedResult<BackupResult>> serve_photo_backup(session::SessionStream stream,
                                                                   identity::DeviceInfo peer,
                                                                   std::filesystem::path backup_root,
                                                                   BackupContext ctx);

using BackupProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The sender over a stream of its own on `session`.
rt::Task<session::ExtendedResult<BackupResult>> backup_session(session::Session session, std::vector<BackupItem> items,
                                                               BackupProgress progress, BackupContext ctx);
// The same on a stream opened already.
rt::Task<session::ExtendedResult<BackupResult>> backup_on_stream(session::SessionStream stream,
                                                                 std::vector<BackupItem> items, BackupProgress progress,
                                                                 BackupContext ctx);

// Where each round ends: at most 1000 items, and never between two items of
// equal time and name (their keys may be equal, and a key stored in one round
// would make the receiver skip its twin in the next).
std::vector<std::size_t> backup_round_ends(const std::vector<BackupItem>& items);

}  // namespace vhb::sync
