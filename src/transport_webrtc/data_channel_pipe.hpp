#pragma once
// A detached data channel as a byte stream: the caller gets one end of an
// in-memory pipe, and two tasks move bytes between the other end and the
// channel, cut into messages of at most 16 KiB on the way out and glued back
// together on the way in. Message boundaries mean nothing to the reader.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "mux/mux.hpp"
#include "rt/task.hpp"
#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

inline constexpr std::size_t PIPE_BUFFER = 1024 * 1024;
inline constexpr std::size_t OUTBOUND_CHUNK = 16 * 1024;
// Above this much in the channel's send buffer, sending pauses: a slow path
// then fills the pipe, whose writer (the multiplexer) waits.
inline constexpr std::size_t OUTBOUND_HIGH_WATER = 1024 * 1024;
inline constexpr std::chrono::milliseconds BACK_PRESSURE_PAUSE{2};
inline constexpr std::size_t INBOUND_BUFFER = 64 * 1024;

// Spawns the two pumps on `ex` and returns the caller's end at once.
mux::Pipe data_channel_pipe(rt::Executor ex, std::shared_ptr<MessageChannel> channel);

// The content type of a shared file by its extension; none when unknown.
std::optional<std::string_view> content_type_for(std::string_view file_name);

}  // namespace vhb::transport_webrtc
