#pragma once
// One frame of a running camera capture.
#include <cstdint>
#include <vector>

namespace vhb::feature {

struct CapturedFrame {
  std::vector<std::uint8_t> jpeg{};  // one JPEG image
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CapturedFrame&) const = default;
};

}  // namespace vhb::feature
