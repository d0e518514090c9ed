/*
 * Converts between a stream purpose and its five-byte preface, where Pairing becomes 56 48 42 01
 * 02 in hex.
 */
#include "session/stream_preface.hpp"

#include <algorithm>

namespace vhb::session {

std::array<std::uint8_t, kStreamPrefaceSize> encode_stream_preface(StreamPurpose purpose) {
  std::array<std::uint8_t, kStreamPrefaceSize> out{};
  std::copy(kStreamMagic.begin(), kStreamMagic.end(), out.begin());
  out[4] = static_cast<std::uint8_t>(purpose);
  return out;
}

std::optional<StreamPurpose> parse_stream_preface(std::span<const std::uint8_t, kStreamPrefaceSize> preface) {
  // The span's fixed extent guarantees five bytes, so no length check is needed here.
  if (!std::equal(kStreamMagic.begin(), kStreamMagic.end(), preface.begin())) return std::nullopt;
  switch (preface[4]) {
    case static_cast<std::uint8_t>(StreamPurpose::Session): return StreamPurpose::Session;
    case static_cast<std::uint8_t>(StreamPurpose::Pairing): return StreamPurpose::Pairing;
    // FeatureStream (3) lands here too, although the encoder accepts it.
    default: return std::nullopt;
  }
}

}  // namespace vhb::session
