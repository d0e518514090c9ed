#pragma once
// The multiplexer's frames: a 9-byte header (type, stream id, payload length,
// big-endian) and the payload.
#include <cstdint>
#include <vector>

#include "rt/bytes.hpp"

namespace vhb::mux {

enum class FrameType : std::uint8_t { Data = 0, Open = 1, Fin = 2, Reset = 3, Window = 4, Close = 5 };

inline constexpr std::size_t MUX_HEADER_LEN = 9;
inline constexpr std::uint32_t MAX_FRAME_PAYLOAD = 16384;
inline constexpr std::size_t MAX_STREAMS = 1024;
inline constexpr std::uint32_t INITIAL_STREAM_WINDOW = 524288;
inline constexpr std::uint32_t MAX_STREAM_WINDOW = 4194304;
inline constexpr std::size_t FRAME_QUEUE_CAPACITY = 512;
inline constexpr std::size_t STREAM_ACCEPT_CAPACITY = 64;

struct MuxFrame {
  rt::Bytes payload;
  std::uint32_t stream_id = 0;
  FrameType type = FrameType::Data;
};

// Appends one frame; it does not check the payload's length.
void encode_mux_frame(std::vector<std::uint8_t>& out, const MuxFrame& frame);
// Appends only the 9-byte header of a frame whose payload goes out separately.
void encode_mux_header(std::vector<std::uint8_t>& out, FrameType type, std::uint32_t stream_id, std::uint32_t length);

}  // namespace vhb::mux
