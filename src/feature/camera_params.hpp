#pragma once
// How another device asks this one's camera to start. JSON also takes the
// array form [max_width, fps].
#include <cstdint>

#include "codec/codec.hpp"

namespace vhb::feature {

struct CameraParams {
  std::uint32_t max_width = 1280;  // pixels
  std::uint8_t fps = 15;
  bool operator==(const CameraParams&) const = default;
};

constexpr auto codec_record(codec::tag<CameraParams>) {
  return codec::record<CameraParams>(
      "CameraParams", codec::RecordOptions{.positional = true, .positional_json_only = true},
      codec::field("max_width", &CameraParams::max_width), codec::field("fps", &CameraParams::fps));
}

}  // namespace vhb::feature
