#pragma once
// The first bytes of a connection's first stream, which say what the stream
// is for: "VHB", the byte 1, then the purpose.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vhb::session {

enum class StreamPurpose : std::uint8_t {
  Session = 1,  // the session handshake, then the control stream
  Pairing = 2,
  // A further stream of a session: its 17-byte opening starts with this byte
  // instead of a preface.
  FeatureStream = 3,
};

inline constexpr std::size_t kStreamPrefaceSize = 5;
inline constexpr std::array<std::uint8_t, 4> kStreamMagic = {'V', 'H', 'B', 0x01};

std::array<std::uint8_t, kStreamPrefaceSize> encode_stream_preface(StreamPurpose purpose);

// The purpose a preface names; none when the magic differs or the purpose is
// not one a first stream may have (session or pairing).
std::optional<StreamPurpose> parse_stream_preface(std::span<const std::uint8_t, kStreamPrefaceSize> preface);

}  // namespace vhb::session
