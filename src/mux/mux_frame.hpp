#pragma once
// The multiplexer's frames: a 9-byte header (type, stream id, payload length,
// big-endian) and the payload.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rt/bytes.hpp"
#include "rt/event.hpp"

namespace vhb::mux {

enum class FrameType : std::uint8_t { Data = 0, Open = 1, Fin = 2, Reset = 3, Window = 4, Close = 5 };

inline constexpr std::size_t MUX_HEADER_LEN = 9;
inline constexpr std::uint32_t MAX_FRAME_PAYLOAD = 16384;
inline constexpr std::size_t MAX_STREAMS = 1024;
inline constexpr std::uint32_t INITIAL_STREAM_WINDOW = 524288;
inline constexpr std::uint32_t MAX_STREAM_WINDOW = 4194304;
inline constexpr std::size_t FRAME_QUEUE_CAPACITY = 512;
inline constexpr std::size_t STREAM_ACCEPT_CAPACITY = 64;

// The bytes of one copied write, sent from the writer's own buffer: the write
// returns once they are on the wire, so the copy a queued frame needs is made
// only by a write that leaves before that (aborted, or the connection ended).
// The connection's lending lock guards `left`, `copy` and `frames_unsent`: the
// writer sends the bytes under it, and a leaving write copies them under it.
struct LentBytes {
  std::span<const std::uint8_t> lent;  // the write's buffer
  rt::Bytes copy;                      // all of `lent`, once the write has left
  bool left = false;
  std::size_t frames_unsent = 0;
  rt::Event sent;  // set when the last of them is on the wire
};

struct MuxFrame {
  rt::Bytes payload;
  std::uint32_t stream_id = 0;
  FrameType type = FrameType::Data;
  // For a frame of a lent write: its payload lies in `lent->lent` at `lent_offset`,
  // or once the write has left, in `lent->copy` there.
  std::shared_ptr<LentBytes> lent{};
  std::size_t lent_offset = 0;
};

// Appends one frame; it does not check the payload's length.
void encode_mux_frame(std::vector<std::uint8_t>& out, const MuxFrame& frame);
// Appends only the 9-byte header of a frame whose payload goes out separately.
void encode_mux_header(std::vector<std::uint8_t>& out, FrameType type, std::uint32_t stream_id, std::uint32_t length);

}  // namespace vhb::mux
