#pragma once
// One camera image on the wire: the frame number the sending device gave it,
// its size in pixels and the JPEG bytes (a CBOR byte string).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::feature {

// The largest JPEG either side sends or takes, inclusive.
inline constexpr std::size_t kMaxCameraFrameBytes = 2 * 1024 * 1024;

struct CamFrame {
  std::uint64_t seq = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> jpeg{};
  bool operator==(const CamFrame&) const = default;
};

constexpr auto codec_record(codec::tag<CamFrame>) {
  return codec::record<CamFrame>("CamFrame", codec::field("seq", &CamFrame::seq),
                                 codec::field("width", &CamFrame::width), codec::field("height", &CamFrame::height),
                                 codec::field("jpeg", &CamFrame::jpeg));
}

}  // namespace vhb::feature
