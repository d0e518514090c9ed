/*
 * Turns what many streams want to send into one sequence of frames for the writer, with the
 * changing state guarded by mutex_. Data goes into data_, credit into entries_, and a stream's end
 * onto its last frame in data_ or, without one, into entries_. The writer sleeps in
 * wait_for_frames and empties both through take, which also wakes those waiting for room. Waiting
 * methods check again after each wake, since a wake promises nothing. entry_order_ and entries_
 * hold the same serials and must change together.
 */
#include "mux/outbound_queue.hpp"

#include <algorithm>

namespace vhb::mux {

namespace {

constexpr std::uint64_t kLargestCredit = 0xFFFFFFFFull;

// The payload is the credit in big-endian order: 524288 (0x00080000) gives 00 08 00 00.
MuxFrame window_frame(std::uint32_t id, std::uint32_t credit) {
  std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(credit >> 24), static_cast<std::uint8_t>(credit >> 16),
                                 static_cast<std::uint8_t>(credit >> 8), static_cast<std::uint8_t>(credit)};
  return {rt::Bytes(std::move(p)), id, FrameType::Window};
}

}  // namespace

OutboundQueue::OutboundQueue(std::size_t data_capacity, std::size_t stream_entry_capacity)
    : data_capacity_(data_capacity), stream_entry_capacity_(stream_entry_capacity) {}

// Needs mutex_ held. A CLOSE already taken must not count, or the writer would never sleep again.
bool OutboundQueue::has_frames() const {
  return !data_.empty() || !entries_.empty() || (close_reason_ && !close_taken_);
}

void OutboundQueue::wake_writer() { writer_.wake_all(); }

// The waiter joins senders_ before the lock is let go, so a wake between the failed check and the
// sleep is not lost.
rt::Task<bool> OutboundQueue::send(MuxFrame frame, std::uint64_t stream, const rt::CancellationToken& token) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (closed_ || token.is_cancelled()) co_return false;
    if (data_.size() + reserved_ < data_capacity_) {
      data_.push_back(Queued{std::move(frame), stream});
      wake_writer();
      co_return true;
    }
    (void)co_await rt::park(token, [&](const std::shared_ptr<rt::Waiter>& w) {
      senders_.add(w);
      lock.unlock();
    });
  }
}

bool OutboundQueue::try_send_all(std::span<MuxFrame> frames, std::uint64_t stream, const rt::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  // Reserved room counts as used: with a capacity of 512, 500 queued and 10 reserved, two frames
  // fit and three are refused. Checking before the first move keeps `frames` whole on refusal.
  if (closed_ || token.is_cancelled() || data_.size() + reserved_ + frames.size() > data_capacity_) return false;
  for (MuxFrame& f : frames) data_.push_back(Queued{std::move(f), stream});
  wake_writer();
  return true;
}

rt::Task<bool> OutboundQueue::send_all(std::span<MuxFrame> frames, std::uint64_t stream,
                                       const rt::CancellationToken& token) {
  const std::size_t wanted = std::min(frames.size(), data_capacity_);
  for (;;) {
    std::unique_lock lock(mutex_);
    if (closed_ || token.is_cancelled()) co_return false;
    if (data_.size() + reserved_ + wanted <= data_capacity_) {
      for (MuxFrame& f : frames.first(wanted)) data_.push_back(Queued{std::move(f), stream});
      wake_writer();
      frames = frames.subspan(wanted);
      if (frames.empty()) co_return true;
      continue;
    }
    (void)co_await rt::park(token, [&](const std::shared_ptr<rt::Waiter>& w) {
      senders_.add(w);
      lock.unlock();
    });
  }
}

bool OutboundQueue::try_reserve() {
  std::lock_guard lock(mutex_);
  if (closed_ || data_.size() + reserved_ >= data_capacity_) return false;
  // Each success needs exactly one send_reserved or release_reservation: reserved_ is unsigned,
  // and one too many would wrap it.
  ++reserved_;
  return true;
}

bool OutboundQueue::send_reserved(MuxFrame frame, std::uint64_t stream, const rt::CancellationToken& token) {
  std::lock_guard lock(mutex_);
  // The reservation is used up even when the frame is refused, so the caller must not release it
  // after a false.
  --reserved_;
  if (closed_ || token.is_cancelled()) {
    // All of them: the oldest may want more room than this.
    senders_.wake_all();
    return false;
  }
  // The reserved place becomes a queued one, so the sum of both is unchanged and needs no check.
  data_.push_back(Queued{std::move(frame), stream});
  wake_writer();
  return true;
}

void OutboundQueue::release_reservation() {
  std::lock_guard lock(mutex_);
  --reserved_;
  // All of them: the oldest may want more room than this.
  senders_.wake_all();
}

void OutboundQueue::add_credit(std::uint32_t id, std::uint64_t stream, std::uint32_t credit) {
  if (credit == 0) return;
  std::lock_guard lock(mutex_);
  if (closed_) return;
  auto [it, fresh] = entries_.try_emplace(stream);
  // Only a new entry joins entry_order_: a serial listed twice would be looked up in take after
  // its entry was erased.
  if (fresh) {
    it->second.id = id;
    entry_order_.push_back(stream);
  }
  it->second.credit += credit;
  wake_writer();
}

void OutboundQueue::end_stream(std::uint32_t id, std::uint64_t stream, FrameType end) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Behind the stream's last queued frame, if it has one.
  for (auto it = data_.rbegin(); it != data_.rend(); ++it) {
    // Searched from the back, as the end must follow the stream's newest frame. This path needs no
    // wake: a data_ that is not empty already counts as something to take.
    if (it->stream != stream) continue;
    (end == FrameType::Fin ? it->then_fin : it->then_reset) = true;
    return;
  }
  auto [it, fresh] = entries_.try_emplace(stream);
  if (fresh) {
    it->second.id = id;
    entry_order_.push_back(stream);
  }
  (end == FrameType::Fin ? it->second.fin : it->second.reset) = true;
  wake_writer();
}

void OutboundQueue::close_with(rt::Bytes reason) {
  std::lock_guard lock(mutex_);
  if (close_reason_) return;
  close_reason_ = std::move(reason);
  wake_writer();
}

rt::Task<bool> OutboundQueue::wait_for_stream_room(const rt::CancellationToken& token) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (closed_ || token.is_cancelled()) co_return false;
    if (entries_.size() < stream_entry_capacity_) co_return true;
    (void)co_await rt::park(token, [&](const std::shared_ptr<rt::Waiter>& w) {
      stream_waiters_.add(w);
      lock.unlock();
    });
  }
}

rt::Task<bool> OutboundQueue::wait_for_frames(const rt::CancellationToken& token) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (token.is_cancelled()) co_return false;
    if (has_frames()) co_return true;
    (void)co_await rt::park(token, [&](const std::shared_ptr<rt::Waiter>& w) {
      writer_.add(w);
      lock.unlock();
    });
  }
}

std::size_t OutboundQueue::take(FrameSink& sink) {
  std::lock_guard lock(mutex_);
  std::size_t laid = 0;
  const auto lay = [&](const MuxFrame& f) {
    sink.add(f);
    ++laid;
  };
  // Credits and the ends of streams without queued data first: they are small
  // and let the peer go on sending.
  while (!entry_order_.empty() && !sink.full()) {
    const auto it = entries_.find(entry_order_.front());
    entry_order_.pop_front();
    auto& e = it->second;
    // A merged credit of 4294967300 goes out as two frames, 4294967295 and then 5.
    while (e.credit > 0) {
      const auto part = static_cast<std::uint32_t>(std::min(e.credit, kLargestCredit));
      lay(window_frame(e.id, part));
      e.credit -= part;
    }
    if (e.fin) lay(MuxFrame{rt::Bytes(), e.id, FrameType::Fin});
    if (e.reset) lay(MuxFrame{rt::Bytes(), e.id, FrameType::Reset});
    entries_.erase(it);
  }
  if (entries_.size() < stream_entry_capacity_) stream_waiters_.wake_all();
  while (!data_.empty() && !sink.full()) {
    Queued q = std::move(data_.front());
    data_.pop_front();
    lay(q.frame);
    // Laid without asking full() again, since the mark lives only in q, which is gone after this
    // round.
    if (q.then_fin) lay(MuxFrame{rt::Bytes(), q.frame.stream_id, FrameType::Fin});
    if (q.then_reset) lay(MuxFrame{rt::Bytes(), q.frame.stream_id, FrameType::Reset});
  }
  if (2 * (data_.size() + reserved_) <= data_capacity_) {
    // As many as the room takes, each with a whole write's frames: the rest
    // would only wake to wait again. At least one, so that room never waits
    // for a sender nobody woke.
    const std::size_t room = data_capacity_ - data_.size() - reserved_;
    // With a capacity of 512, 256 frames queued and none reserved, room is 256 and up to 64
    // senders are woken.
    for (std::size_t woken = 0; woken == 0 || woken * kFramesPerWrite < room; ++woken) {
      if (!senders_.wake_one()) break;
    }
  }
  // Nothing may follow CLOSE, so it waits until nothing else is left.
  if (close_reason_ && !close_taken_ && data_.empty() && entries_.empty() && !sink.full()) {
    lay(MuxFrame{*close_reason_, 0, FrameType::Close});
    close_taken_ = true;
  }
  return laid;
}

// Those waiting for room wake, see closed_ and return false. Frames already queued stay and can
// still be taken.
void OutboundQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  senders_.wake_all();
  stream_waiters_.wake_all();
}

std::size_t OutboundQueue::queued_frames() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

std::size_t OutboundQueue::stream_entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vhb::mux
