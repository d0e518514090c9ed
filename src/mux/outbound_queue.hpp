#pragma once
// The frames on their way to the multiplexer's writer. DATA and OPEN frames
// wait in a bounded queue, in order; whoever queues them waits for room.
// Credit returns (WINDOW) and stream ends (FIN, RESET) come from places that
// cannot wait (a reader returning credit, a destructor), so they never wait:
// they are kept as one entry per stream, credits merged, and the number of
// entries is bounded because a new inbound stream waits for room among them.
// A stream's end goes out after the DATA of that stream queued before it;
// credits go out ahead of data. Senders waiting for room are woken once the
// writer has taken the queue down to half its capacity, oldest first, as many
// as the room takes with a whole write each: woken for every frame taken,
// each of many streams' writers would queue one frame and wait again, a
// wake-up per frame; woken all at once, those beyond the room would only wake
// to wait again. The connection's CLOSE goes out last, after everything
// queued before it, and is never refused.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "mux/mux_frame.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/waiter.hpp"

namespace vhb::mux {

// Where the writer lays the frames it takes.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual bool full() const = 0;
  virtual void add(const MuxFrame& frame) = 0;
};

class OutboundQueue {
 public:
  // The most DATA frames one write of a stream queues at once.
  static constexpr std::size_t kFramesPerWrite = 4;

  OutboundQueue(std::size_t data_capacity, std::size_t stream_entry_capacity);

  // Queues a DATA or OPEN frame of the stream with serial `stream` (a number
  // that no other stream of the connection has had); waits while the queue is
  // full. False once the queue is closed or the token has fired.
  rt::Task<bool> send(MuxFrame frame, std::uint64_t stream, const rt::CancellationToken& token);

  // Never waits: queues all of `frames` (DATA of the stream with serial
  // `stream`, in order) when the queue has room for them all; false, with
  // nothing queued and `frames` untouched, when it has not, or once it is
  // closed or the token has fired.
  bool try_send_all(std::span<MuxFrame> frames, std::uint64_t stream, const rt::CancellationToken& token);
  // The same, waiting while the queue lacks room for them all (at most the
  // queue's capacity of them). False once the queue is closed or the token
  // has fired.
  rt::Task<bool> send_all(std::span<MuxFrame> frames, std::uint64_t stream, const rt::CancellationToken& token);

  // Never waits: room for one DATA or OPEN frame, kept for send_reserved (or
  // given back by release_reservation); false when the queue is full or closed.
  bool try_reserve();
  // Queues the frame into the room reserved for it. False once the queue is
  // closed or the token has fired (the room is given back).
  bool send_reserved(MuxFrame frame, std::uint64_t stream, const rt::CancellationToken& token);
  void release_reservation();

  // Never waits: credit for the stream, merged with credit not written yet.
  void add_credit(std::uint32_t id, std::uint64_t stream, std::uint32_t credit);
  // Never waits: the stream's FIN or RESET (each at most once).
  void end_stream(std::uint32_t id, std::uint64_t stream, FrameType end);
  // Never waits: the CLOSE frame (the first one given).
  void close_with(rt::Bytes reason);

  // Waits while the stream entries are at their capacity. False once the
  // queue is closed or the token has fired.
  rt::Task<bool> wait_for_stream_room(const rt::CancellationToken& token);

  // The writer: waits until there is something to take. False when the token
  // fired first.
  rt::Task<bool> wait_for_frames(const rt::CancellationToken& token);
  // The writer: lays frames into `sink` in the order they must go out, until
  // the sink is full or nothing is left. Gives how many it laid.
  std::size_t take(FrameSink& sink);
  // The writer is ending: every later send fails, every waiting one wakes.
  void close();

  std::size_t queued_frames() const;
  std::size_t stream_entries() const;

 private:
  struct Queued {
    MuxFrame frame;
    std::uint64_t stream = 0;
    bool then_fin = false;    // the stream's FIN goes right after this frame
    bool then_reset = false;  // its RESET goes after that
  };
  struct StreamEntry {
    std::uint32_t id = 0;
    std::uint64_t credit = 0;
    bool fin = false;
    bool reset = false;
  };
  bool has_frames() const;
  void wake_writer();

  const std::size_t data_capacity_;
  const std::size_t stream_entry_capacity_;
  // Stream writers and the handle queue frames from their users' threads
  // while the connection's writer task takes them.
  mutable std::mutex mutex_;
  std::deque<Queued> data_;
  std::size_t reserved_ = 0;  // room promised to try_reserve's callers
  std::deque<std::uint64_t> entry_order_;
  std::unordered_map<std::uint64_t, StreamEntry> entries_;
  std::optional<rt::Bytes> close_reason_;
  bool close_taken_ = false;
  bool closed_ = false;
  rt::WaitList senders_;         // waiting for room among the data frames
  rt::WaitList stream_waiters_;  // waiting for room among the stream entries
  rt::WaitList writer_;
};

}  // namespace vhb::mux
