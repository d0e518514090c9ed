#pragma once
// The one record that describes a file transfer: which files in which order,
// how large, how they are cut into chunks, between which two devices and under
// which id. It is the payload of the offer and is kept in the receiver's
// journal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"

namespace vhb::transfer {

struct FileEntry {
  // Relative path: the first component names the item the user chose, the last
  // is the file name; 1 to 32 components.
  std::vector<std::string> path{};
  std::uint64_t size = 0;                 // bytes when the manifest was built
  std::optional<std::uint64_t> modified{};  // whole Unix seconds; none before 1970

  bool operator==(const FileEntry&) const = default;

  // The components joined with "/".
  std::string joined_path() const;
  // The last component; empty when there is none.
  std::string file_name() const;
};

struct TransferManifest {
  std::string transfer_id{};  // 32 lower-case hex digits
  identity::DeviceId source_device{};
  identity::DeviceId target_device{};
  std::vector<FileEntry> files{};  // a file's position is its file index
  std::uint64_t total_size = 0;  // sum of the sizes
  std::uint32_t chunk_size = 0;
  std::string hash_algorithm = "blake3";
  std::uint64_t created_at = 0;  // Unix seconds; not part of the id

  bool operator==(const TransferManifest&) const = default;
};

constexpr auto codec_record(codec::tag<FileEntry>) {
  return codec::record<FileEntry>("FileEntry", codec::RecordOptions{.positional = true, .positional_json_only = true},
                                  codec::field("path", &FileEntry::path), codec::field("size", &FileEntry::size),
                                  codec::field("modified", &FileEntry::modified));
}

constexpr auto codec_record(codec::tag<TransferManifest>) {
  return codec::record<TransferManifest>(
      "TransferManifest", codec::RecordOptions{.positional = true, .positional_json_only = true},
      codec::field("transfer_id", &TransferManifest::transfer_id),
      codec::field("source_device", &TransferManifest::source_device),
      codec::field("target_device", &TransferManifest::target_device),
      codec::field("files", &TransferManifest::files), codec::field("total_size", &TransferManifest::total_size),
      codec::field("chunk_size", &TransferManifest::chunk_size),
      codec::field("hash_algorithm", &TransferManifest::hash_algorithm),
      codec::field("created_at", &TransferManifest::created_at));
}

}  // namespace vhb::transfer
