#pragma once
// Frames on raw byte streams: a 2-byte big-endian body length, then the body.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/protocol_error.hpp"
#include "rt/byte_stream.hpp"

namespace vhb::protocol {

inline constexpr std::size_t kMaxFrameBody = 65535;

// The next frame's body; none when the stream ended cleanly between frames.
rt::Task<ProtocolResult<std::optional<std::vector<std::uint8_t>>>> read_frame(rt::AsyncReader& r);

// Writes one frame (header and body in one buffer). Not flushed.
rt::Task<ProtocolResult<void>> write_frame(rt::AsyncWriter& w, std::span<const std::uint8_t> body);

// The frame's bytes: the header followed by the body (the body must fit).
std::vector<std::uint8_t> frame_bytes(std::span<const std::uint8_t> body);

}  // namespace vhb::protocol
