#pragma once
// The payloads of the messages of one file transfer, on its main stream and
// its extra lanes (the offer's payload is the manifest). Maps of definite
// length with their keys in a fixed order; a key at its default is left out
// where the message allows it. Readers take any key order, skip unknown
// keys and refuse repeated ones.
//
// The data of chunks, small files and batches is read as a view into the
// received payload, never copied, and written from wherever the sender holds
// it: the bytes before the data and after it are written on their own, so
// that a sender can build a record around data already in place.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/cbor_writer.hpp"
#include "codec/codec.hpp"
#include "crypto/blake3.hpp"
#include "protocol/message_type.hpp"

namespace vhb::transfer {

// A received digest. One of another length than 32 bytes is no decode
// error: it matches nothing.
struct WireHash {
  crypto::Blake3Digest bytes{};
  bool well_formed = true;

  WireHash() = default;
  WireHash(const crypto::Blake3Digest& digest) : bytes(digest) {}  // NOLINT: a digest is a wire hash
  bool matches(const crypto::Blake3Digest& digest) const { return well_formed && bytes == digest; }
  bool operator==(const WireHash&) const = default;
};

// Bytes that a record refers to: a view into the payload it was read from
// (which must outlive it) or into the sender's buffer. Only a byte string
// sent in pieces (indefinite length) is gathered into bytes of its own.
class ByteView {
 public:
  ByteView() = default;
  ByteView(std::span<const std::uint8_t> view) : view_(view) {}  // NOLINT: a view of bytes is a byte view
  ByteView(const ByteView& o) { *this = o; }
  ByteView& operator=(const ByteView& o) {
    if (this == &o) return *this;
    owned_ = o.owned_;
    view_ = o.owns() ? std::span<const std::uint8_t>(owned_) : o.view_;
    return *this;
  }
  ByteView(ByteView&& o) noexcept { *this = std::move(o); }
  ByteView& operator=(ByteView&& o) noexcept {
    const bool owned = o.owns();
    owned_ = std::move(o.owned_);
    view_ = owned ? std::span<const std::uint8_t>(owned_) : o.view_;
    return *this;
  }

  static ByteView owning(std::vector<std::uint8_t> bytes) {
    ByteView v;
    v.owned_ = std::move(bytes);
    v.view_ = v.owned_;
    return v;
  }

  std::span<const std::uint8_t> bytes() const { return view_; }
  std::size_t size() const { return view_.size(); }
  bool owns() const { return !owned_.empty() && view_.data() == owned_.data(); }
  bool operator==(const ByteView& o) const {
    return view_.size() == o.view_.size() && std::equal(view_.begin(), view_.end(), o.view_.begin());
  }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> view_;
};

// The codec of "zstd": the only chunk codec defined.
inline constexpr std::string_view kZstdCodecName = "zstd";
inline constexpr std::uint8_t kCodecRaw = 0;
inline constexpr std::uint8_t kCodecZstd = 1;

struct FileAccept {
  std::vector<std::uint64_t> resume{};  // leading chunks held, one per manifest file
  bool small_files = false;
  std::uint8_t lanes = 0;  // most lanes read, the main lane included; 0 or 1: one lane
  bool batch = false;
  std::vector<std::string> codecs{};
  bool operator==(const FileAccept&) const = default;
};

struct FileChunk {
  std::uint32_t file = 0;
  std::uint64_t index = 0;
  WireHash hash{};  // of the plain chunk
  ByteView data{};
  std::uint8_t z = kCodecRaw;
  bool operator==(const FileChunk&) const = default;
};

struct FileEnd {
  std::uint32_t file = 0;
  WireHash hash{};  // of the whole file
  bool operator==(const FileEnd&) const = default;
};

struct FileSmall {
  std::uint32_t file = 0;
  WireHash hash{};
  ByteView data{};  // the whole file, never compressed
  bool operator==(const FileSmall&) const = default;
};

struct BatchEntry {
  std::uint32_t file = 0;
  std::uint32_t len = 0;
  WireHash hash{};
  bool operator==(const BatchEntry&) const = default;
};

struct FileBatch {
  std::vector<BatchEntry> files{};
  ByteView data{};  // the files' contents in entry order, one zstd frame when z = 1
  std::uint8_t z = kCodecRaw;
  bool operator==(const FileBatch&) const = default;
};

struct FileLane {
  std::string transfer_id{};
  std::uint8_t lane = 0;
  bool operator==(const FileLane&) const = default;
};

struct FileVerified {
  std::uint32_t file = 0;
  bool ok = false;
  bool operator==(const FileVerified&) const = default;
};

// Null when the receiver allowed fewer than 2 lanes; else a map with the
// number of extra lanes opened and finished.
struct TransferComplete {
  std::optional<std::uint8_t> lanes{};
  std::uint8_t extra_lanes() const { return lanes.value_or(0); }
  bool operator==(const TransferComplete&) const = default;
};

struct FileCancel {
  std::string reason{};
  bool operator==(const FileCancel&) const = default;
};

inline constexpr std::string_view kCancelledBySender = "cancelled by sender";
inline constexpr std::string_view kCancelledByReceiver = "cancelled by receiver";

// Whether the receiver's codecs hold exactly "zstd".
bool accepts_zstd(std::span<const std::string> codecs);

// ---- writing ---------------------------------------------------------------

// The payload bytes before and after the data of a chunk, a small file and a
// batch; the data goes between them as it is.
void write_file_chunk_head(codec::CborWriter& w, std::uint32_t file, std::uint64_t index,
                           const crypto::Blake3Digest& hash, std::size_t data_size, std::uint8_t z);
void write_file_chunk_tail(codec::CborWriter& w, std::uint8_t z);
void write_file_small_head(codec::CborWriter& w, std::uint32_t file, const crypto::Blake3Digest& hash,
                           std::size_t data_size);
void write_file_batch_head(codec::CborWriter& w, std::span<const BatchEntry> files, std::size_t data_size,
                           std::uint8_t z);
void write_file_batch_tail(codec::CborWriter& w, std::uint8_t z);

// Whole payloads.
std::vector<std::uint8_t> encode_file_chunk(const FileChunk& m);
std::vector<std::uint8_t> encode_file_small(const FileSmall& m);
std::vector<std::uint8_t> encode_file_batch(const FileBatch& m);

// ---- descriptions ------------------------------------------------------------

struct WireHashCodec {
  static void write(codec::ValueWriter& w, const WireHash& v) { w.bytes(v.bytes); }
  static codec::Result<void> read(codec::ValueReader& r, WireHash& out);
};

struct ByteViewCodec {
  static void write(codec::ValueWriter& w, const ByteView& v) { w.bytes(v.bytes()); }
  static codec::Result<void> read(codec::ValueReader& r, ByteView& out);
};

constexpr auto codec_record(codec::tag<FileAccept>) {
  using M = FileAccept;
  constexpr codec::FieldOptions optional{.default_if_missing = true};
  constexpr codec::FieldOptions left_out{.default_if_missing = true, .omit_if_default = true};
  return codec::record<M>("FileAccept", codec::field("resume", &M::resume),
                          codec::field("small_files", &M::small_files, optional),
                          codec::field("lanes", &M::lanes, left_out), codec::field("batch", &M::batch, left_out),
                          codec::field("codecs", &M::codecs, left_out));
}

constexpr auto codec_record(codec::tag<FileChunk>) {
  using M = FileChunk;
  return codec::record<M>("FileChunk", codec::field("file", &M::file), codec::field("index", &M::index),
                          codec::field<WireHashCodec>("hash", &M::hash), codec::field<ByteViewCodec>("data", &M::data),
                          codec::field("z", &M::z, {.default_if_missing = true, .omit_if_default = true}));
}

constexpr auto codec_record(codec::tag<FileEnd>) {
  return codec::record<FileEnd>("FileEnd", codec::field("file", &FileEnd::file),
                                codec::field<WireHashCodec>("hash", &FileEnd::hash));
}

constexpr auto codec_record(codec::tag<FileSmall>) {
  using M = FileSmall;
  return codec::record<M>("FileSmall", codec::field("file", &M::file), codec::field<WireHashCodec>("hash", &M::hash),
                          codec::field<ByteViewCodec>("data", &M::data));
}

constexpr auto codec_record(codec::tag<BatchEntry>) {
  using M = BatchEntry;
  return codec::record<M>("BatchEntry", codec::field("file", &M::file), codec::field("len", &M::len),
                          codec::field<WireHashCodec>("hash", &M::hash));
}

constexpr auto codec_record(codec::tag<FileBatch>) {
  using M = FileBatch;
  return codec::record<M>("FileBatch", codec::field("files", &M::files), codec::field<ByteViewCodec>("data", &M::data),
                          codec::field("z", &M::z, {.default_if_missing = true, .omit_if_default = true}));
}

constexpr auto codec_record(codec::tag<FileLane>) {
  return codec::record<FileLane>("FileLane", codec::field("transfer_id", &FileLane::transfer_id),
                                 codec::field("lane", &FileLane::lane));
}

constexpr auto codec_record(codec::tag<FileVerified>) {
  return codec::record<FileVerified>("FileVerified", codec::field("file", &FileVerified::file),
                                     codec::field("ok", &FileVerified::ok));
}

constexpr auto codec_record(codec::tag<FileCancel>) {
  return codec::record<FileCancel>("FileCancel", codec::field("reason", &FileCancel::reason));
}

struct TransferCompleteMap {
  std::uint8_t lanes = 0;
};

constexpr auto codec_record(codec::tag<TransferCompleteMap>) {
  return codec::record<TransferCompleteMap>(
      "TransferComplete", codec::field("lanes", &TransferCompleteMap::lanes, {.default_if_missing = true}));
}

}  // namespace vhb::transfer

namespace vhb::codec {

// Null, or the map of one key; null and undefined read as no count.
template <>
struct Codec<transfer::TransferComplete> {
  static void write(ValueWriter& w, const transfer::TransferComplete& v);
  static Result<void> read(ValueReader& r, transfer::TransferComplete& out);
};

}  // namespace vhb::codec
