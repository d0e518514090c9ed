#pragma once
// What the two halves of a session stream share in their code: the frame
// header, the end marker and the big-endian length prefix.
#include <cstddef>
#include <cstdint>

#include <boost/asio/error.hpp>

#include "session/session_error.hpp"

namespace vhb::session {

// A record's frame header: its sealed length in 2 bytes big endian.
inline constexpr std::size_t kFrameHeaderSize = 2;
// The length prefix that stands for the end of stream.
inline constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;

inline bool interrupted(const boost::system::error_code& ec) { return ec == boost::asio::error::interrupted; }

inline std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void write_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline SessionError failed_earlier_error() { return SessionError::protocol("stream failed earlier"); }

}  // namespace vhb::session
