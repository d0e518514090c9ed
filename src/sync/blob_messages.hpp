#pragma once
// The three messages that carry one file on a sync or backup stream:
// BlobStart announces it, BlobData carries its bytes, BlobEnd its BLAKE3 hash.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "protocol/envelope.hpp"
#include "session/session_error.hpp"

namespace vhb::sync {

struct BlobStart {
  std::string name{};  // relative path in sync, file name in backup; for error texts
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // Unix seconds; 0 leaves the received file's time alone
  std::string key{};           // content digest in sync, item key in backup
  bool operator==(const BlobStart&) const = default;
};

constexpr auto codec_record(codec::tag<BlobStart>) {
  return codec::record<BlobStart>("BlobStart", codec::field("name", &BlobStart::name),
                                  codec::field("size", &BlobStart::size),
                                  codec::field("modified", &BlobStart::modified, {.default_if_missing = true}),
                                  codec::field("key", &BlobStart::key, {.default_if_missing = true}));
}

struct BlobData {
  std::vector<std::uint8_t> data{};
  bool operator==(const BlobData&) const = default;
};

constexpr auto codec_record(codec::tag<BlobData>) {
  return codec::record<BlobData>("BlobData", codec::field("data", &BlobData::data));
}

struct BlobEnd {
  std::vector<std::uint8_t> hash{};  // 32 bytes from a sound sender; checked by the receiver
  bool operator==(const BlobEnd&) const = default;
};

constexpr auto codec_record(codec::tag<BlobEnd>) {
  return codec::record<BlobEnd>("BlobEnd", codec::field("hash", &BlobEnd::hash));
}

// A BlobData read in place: its bytes viewed in the payload they came in.
struct BlobDataView {
  codec::BorrowedBytes data{};
};

constexpr auto codec_record(codec::tag<BlobDataView>) {
  return codec::record<BlobDataView>("BlobData", codec::field("data", &BlobDataView::data));
}

// A BlobData payload written around `data` without a copy into a record first.
std::vector<std::uint8_t> encode_blob_data(std::span<const std::uint8_t> data);

// The BlobStart in `envelope`; a peer Error, another type or an undecodable
// payload is a Protocol session error with the wire protocol's text.
session::SessionResult<BlobStart> read_blob_start(const protocol::Envelope& envelope);

}  // namespace vhb::sync
