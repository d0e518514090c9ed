#pragma once
// A detached data channel as a byte stream: the caller gets one end of an
// in-memory pipe, and two tasks move bytes between the other end and the
// channel, cut into messages of at most 16 KiB on the way out and glued back
// together on the way in. Message boundaries mean nothing to the reader.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "mux/mux.hpp"
#include "rt/event.hpp"
#include "rt/task.hpp"
#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

inline constexpr std::size_t kPipeBuffer = 1024 * 1024;
inline constexpr std::size_t kOutboundChunk = 16 * 1024;
// Above this much in the channel's send buffer, sending pauses: a slow path
// then fills the pipe, whose writer (the multiplexer) waits.
inline constexpr std::size_t kOutboundHighWater = 1024 * 1024;
inline constexpr std::chrono::milliseconds kBackPressurePause{2};
inline constexpr std::size_t kInboundBuffer = 64 * 1024;

// How long the side that closes first keeps the channel open after its last
// bytes, waiting for the other side to close its own.
inline constexpr std::chrono::milliseconds kCloseAnswerLimit{2000};

// What the connection and the outbound pump share about the channel's end.
// The stack drops what the other side has not read yet once a channel
// closes, so the side that closes first leaves it open until the other side,
// having read up to the multiplexer's close, closes its end.
struct ChannelEnd {
  // Set before this side's multiplexer sends its close.
  std::atomic<bool> closing_first{false};
  // Set once the multiplexer's last bytes are in the channel and it is closed.
  rt::Event sent;
};

// Spawns the two pumps on `ex` and returns the caller's end at once; `end`,
// when given, is how the caller steers and learns of the channel's end.
mux::Pipe data_channel_pipe(rt::Executor ex, std::shared_ptr<MessageChannel> channel,
                            std::shared_ptr<ChannelEnd> end = nullptr);

}  // namespace vhb::transport_webrtc
