#pragma once
// One transfer as the transfer history keeps it, with the files it moved.
// The history file and the local API's transfer_history reply share this one
// form; a reader also takes each record as an array of its 13 values in field
// order (and a file as [name, path, size]). Files written before a key
// existed may lack transfer_id, resumed_bytes or a file's path and size.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "transfer/transfer_direction.hpp"
#include "transfer/transfer_status.hpp"

namespace vhb::transfer {

// The most files a record lists; `file_count` keeps the full number.
inline constexpr std::size_t kHistoryFilesPerRecord = 200;

struct HistoryFile {
  std::string name{};
  std::string path{};  // as recorded, already text
  std::uint64_t size = 0;
  // A received file saved under another name: the name it was sent with.
  std::optional<std::string> sent_as{};
  bool operator==(const HistoryFile&) const = default;
};

constexpr auto codec_record(codec::tag<HistoryFile>) {
  return codec::record<HistoryFile>(
      "HistoryFile", codec::RecordOptions{.positional = true}, codec::field("name", &HistoryFile::name),
      codec::field("path", &HistoryFile::path, {.default_if_missing = true}),
      codec::field("size", &HistoryFile::size, {.default_if_missing = true}),
      codec::field("sent_as", &HistoryFile::sent_as, {.default_if_missing = true, .omit_if_none = true}));
}

struct TransferRecord {
  std::string id{};  // the history's own id of the record
  std::string transfer_id{};
  TransferDirection direction = TransferDirection::send;
  identity::DeviceId peer{};
  std::string peer_name{};           // as recorded; a device without a name gives ""
  std::vector<HistoryFile> files{};  // at most kHistoryFilesPerRecord
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;
  TransferStatus status = TransferStatus::done;
  std::optional<std::string> error{};  // left out when absent
  std::uint64_t started_at = 0;        // Unix seconds
  std::uint64_t finished_at = 0;       // Unix seconds
  std::uint64_t resumed_bytes = 0;
  // A failed transfer: how far it had got by its last progress report, where
  // it had one (`bytes` stays the whole size).
  std::optional<std::uint64_t> bytes_done{};
  bool operator==(const TransferRecord&) const = default;
};

constexpr auto codec_record(codec::tag<TransferRecord>) {
  using R = TransferRecord;
  return codec::record<R>(
      "TransferRecord", codec::RecordOptions{.positional = true}, codec::field("id", &R::id),
      codec::field("transfer_id", &R::transfer_id, {.default_if_missing = true}),
      codec::field("direction", &R::direction), codec::field("peer", &R::peer),
      codec::field("peer_name", &R::peer_name), codec::field("files", &R::files),
      codec::field("file_count", &R::file_count), codec::field("bytes", &R::bytes), codec::field("status", &R::status),
      codec::field("error", &R::error, {.omit_if_none = true}), codec::field("started_at", &R::started_at),
      codec::field("finished_at", &R::finished_at),
      codec::field("resumed_bytes", &R::resumed_bytes, {.default_if_missing = true}),
      codec::field("bytes_done", &R::bytes_done, {.default_if_missing = true, .omit_if_none = true}));
}

}  // namespace vhb::transfer
