#pragma once
// The payloads of a file-browser stream: the path of a listing or a fetch
// (one text per component, the shared folder's name first), the listing
// itself, one chunk of a served file and the end of a served file.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "feature/browse_entry.hpp"

namespace vhb::feature {

struct FbPathRequest {
  std::vector<std::string> path{};
  bool operator==(const FbPathRequest&) const = default;
};

constexpr auto codec_record(codec::tag<FbPathRequest>) {
  return codec::record<FbPathRequest>("FbPathRequest", codec::field("path", &FbPathRequest::path));
}

struct FbEntries {
  std::vector<BrowseEntry> entries{};
  bool operator==(const FbEntries&) const = default;
};

constexpr auto codec_record(codec::tag<FbEntries>) {
  return codec::record<FbEntries>("FbEntries", codec::field("entries", &FbEntries::entries));
}

struct FbData {
  std::vector<std::uint8_t> data{};
  bool operator==(const FbData&) const = default;
};

// FbData read without copying its bytes: `data` views the payload it was
// decoded from (see codec::BorrowedBytes).
struct FbDataView {
  codec::BorrowedBytes data;
};

// The one description of both forms.
template <class D>
constexpr auto fb_data_record() {
  return codec::record<D>("FbData", codec::field("data", &D::data));
}
constexpr auto codec_record(codec::tag<FbData>) { return fb_data_record<FbData>(); }
constexpr auto codec_record(codec::tag<FbDataView>) { return fb_data_record<FbDataView>(); }

// The hash is kept as sent: a hash of another length fails the check of the
// download rather than the decoding of the message.
struct FbEnd {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> hash{};
  bool operator==(const FbEnd&) const = default;
};

constexpr auto codec_record(codec::tag<FbEnd>) {
  return codec::record<FbEnd>("FbEnd", codec::field("size", &FbEnd::size), codec::field("hash", &FbEnd::hash));
}

}  // namespace vhb::feature
