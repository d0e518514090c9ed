#pragma once
// How a text is laid out in a QR code at error-correction level M: split into
// numeric, alphanumeric and byte segments so that the bit stream is as short
// as possible, in the smallest version (1 to 40) that holds it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::pairing {

enum class QrMode : std::uint8_t { Numeric, Alphanumeric, Byte };

struct QrSegment {
  QrMode mode = QrMode::Byte;
  std::string data;
  bool operator==(const QrSegment&) const = default;
};

struct QrPlan {
  int version = 0;
  std::vector<QrSegment> segments;
  std::size_t bits = 0;  // the data bits before the terminator
};

inline constexpr int kQrMaxVersion = 40;

// Data bits that a version holds at level M.
std::size_t qr_capacity_bits(int version);

// Bits of one segment (mode indicator, character count, data) in `version`.
std::size_t qr_segment_bits(const QrSegment& segment, int version);

// The shortest segmentation for the count-field widths of `version`.
std::vector<QrSegment> optimal_qr_segments(std::string_view text, int version);

// The smallest version that holds the text with its shortest segmentation;
// none when not even version 40 does.
std::optional<QrPlan> plan_qr_segments(std::string_view text);

}  // namespace vhb::pairing
