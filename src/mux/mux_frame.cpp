/*
 * Turns frames into the bytes that go on the pipe, appending to the caller's buffer so that
 * several frames can stand there one after another.
 */
#include "mux/mux_frame.hpp"

namespace vhb::mux {

void encode_mux_header(std::vector<std::uint8_t>& out, FrameType type, std::uint32_t stream_id, std::uint32_t len) {
  // A Data frame of stream 3 with 16384 payload bytes (0x4000) gives 00, then 00 00 00 03, then 00
  // 00 40 00.
  const std::uint8_t header[MUX_HEADER_LEN] = {static_cast<std::uint8_t>(type),
                                               static_cast<std::uint8_t>(stream_id >> 24),
                                               static_cast<std::uint8_t>(stream_id >> 16),
                                               static_cast<std::uint8_t>(stream_id >> 8),
                                               static_cast<std::uint8_t>(stream_id),
                                               static_cast<std::uint8_t>(len >> 24),
                                               static_cast<std::uint8_t>(len >> 16),
                                               static_cast<std::uint8_t>(len >> 8),
                                               static_cast<std::uint8_t>(len)};
  out.insert(out.end(), header, header + MUX_HEADER_LEN);
}

// Both the length and the bytes come from `payload`; `lent` is not looked at, so a lent write's
// bytes are not found here.
void encode_mux_frame(std::vector<std::uint8_t>& out, const MuxFrame& f) {
  encode_mux_header(out, f.type, f.stream_id, static_cast<std::uint32_t>(f.payload.size()));
  out.insert(out.end(), f.payload.begin(), f.payload.end());
}

}  // namespace vhb::mux
