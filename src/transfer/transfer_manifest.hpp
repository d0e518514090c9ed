#pragma once
// The one record that describes a file transfer: which files in which order,
// how large, how they are cut into chunks, between which two devices and under
// which id. It is the payload of the offer and is kept in the receiver's
// journal.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "protocol/protocol_error.hpp"

namespace vhb::transfer {

struct FileEntry {
  // Relative path: the first component names the item the user chose, the last
  // is the file name; 1 to 32 components.
  std::vector<std::string> path{};
  std::uint64_t size = 0;                   // bytes when the manifest was built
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
  std::uint64_t total_size = 0;    // sum of the sizes
  std::uint32_t chunk_size = 0;
  std::string hash_algorithm = "blake3";
  std::uint64_t created_at = 0;  // Unix seconds; not part of the id

  bool operator==(const TransferManifest&) const = default;
};

// One manifest, read by everybody who needs it on the receiving side (the
// checks, the journal, the receive loop, the progress): an offer of tens of
// thousands of files is decoded once and never copied. Made from a manifest
// (which it then holds) or from one shared already.
class SharedManifest {
 public:
  SharedManifest(TransferManifest manifest)  // NOLINT(google-explicit-constructor): a request takes either
      : manifest_(std::make_shared<const TransferManifest>(std::move(manifest))) {}
  SharedManifest(std::shared_ptr<const TransferManifest> manifest) : manifest_(std::move(manifest)) {}  // NOLINT

  const TransferManifest& operator*() const { return *manifest_; }
  const TransferManifest* operator->() const { return manifest_.get(); }
  // For a caller that wants a copy of its own (a test's fake, say).
  operator const TransferManifest&() const { return *manifest_; }  // NOLINT(google-explicit-constructor)
  const std::shared_ptr<const TransferManifest>& shared() const { return manifest_; }

 private:
  std::shared_ptr<const TransferManifest> manifest_;
};

// The chunk size of the transfers this device starts.
inline constexpr std::uint32_t kDefaultChunkSize = 1'048'576;

// Chunks of a file of `size` bytes: ceil(size / chunk_size), 0 for an empty
// file. Chunk i covers [i * chunk_size, min((i + 1) * chunk_size, size)).
constexpr std::uint64_t chunk_count(std::uint64_t size, std::uint32_t chunk_size) {
  return size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
}

// Bytes of chunk `index` of a file of `size` bytes (0 past its end).
constexpr std::uint64_t chunk_length(std::uint64_t size, std::uint32_t chunk_size, std::uint64_t index) {
  const std::uint64_t start = index * chunk_size;
  if (start >= size) return 0;
  return size - start < chunk_size ? size - start : chunk_size;
}

// The id under which both devices know a transfer: 32 lower-case hex digits of
// a key derivation over the two devices, the chunk size and every file's
// path, size and modification time (not the moment of building), so that
// offering the same selection again finds the receiver's journal and resumes.
std::string derive_transfer_id(const identity::DeviceId& source, const identity::DeviceId& target,
                               std::uint32_t chunk_size, std::span<const FileEntry> files);

// The payload of an offer. Checks the form only; whether the content is
// acceptable is the receiver's decision.
protocol::ProtocolResult<TransferManifest> read_transfer_manifest(std::span<const std::uint8_t> payload);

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
      codec::field("target_device", &TransferManifest::target_device), codec::field("files", &TransferManifest::files),
      codec::field("total_size", &TransferManifest::total_size),
      codec::field("chunk_size", &TransferManifest::chunk_size),
      codec::field("hash_algorithm", &TransferManifest::hash_algorithm),
      codec::field("created_at", &TransferManifest::created_at));
}

}  // namespace vhb::transfer
