#include "mux/inbound_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vhb::mux {

InboundBuffer::InboundBuffer(std::shared_ptr<HeldBytes> account, bool before_authentication)
    : account_(std::move(account)), before_authentication_(before_authentication) {
  account_->total.fetch_add(static_cast<std::int64_t>(kStreamCost));
}

InboundBuffer::~InboundBuffer() {
  count(-static_cast<std::int64_t>(held_));
  account_->total.fetch_sub(static_cast<std::int64_t>(kStreamCost));
}

void InboundBuffer::count(std::int64_t delta) {
  account_->total.fetch_add(delta);
  if (before_authentication_) account_->before_authentication.fetch_add(delta);
}

void InboundBuffer::add_chunk(std::size_t capacity) {
  Chunk c;
  c.capacity = capacity;
  if (capacity == kLargestChunk && !spares_.empty()) {
    // Already counted as kept.
    c.bytes = std::move(spares_.back());
    spares_.pop_back();
  } else {
    c.bytes.reset(new std::uint8_t[capacity]);
    held_ += capacity + kChunkOverhead;
    count(static_cast<std::int64_t>(capacity + kChunkOverhead));
  }
  chunks_.push_back(std::move(c));
}

void InboundBuffer::free_spares() {
  const std::size_t freed = spares_.size() * (kLargestChunk + kChunkOverhead);
  spares_.clear();
  if (freed == 0) return;
  held_ -= freed;
  count(-static_cast<std::int64_t>(freed));
}

bool InboundBuffer::push(std::span<const std::uint8_t> payload) {
  std::lock_guard lock(mutex_);
  return push_locked(payload, false).filled_read;
}

InboundBuffer::Pushed InboundBuffer::push_for_reader(std::span<const std::uint8_t> payload) {
  std::lock_guard lock(mutex_);
  return push_locked(payload, true);
}

InboundBuffer::Pushed InboundBuffer::push_locked(std::span<const std::uint8_t> payload, bool hold_rest) {
  // Taken whole when nothing is left to hand in again: dropped after the end.
  Pushed pushed{payload.size(), false};
  if (payload.empty() || ended_) return pushed;
  // A waiting read first: it is hooked only while nothing is kept, and it
  // takes bytes until it is full, so everything before them went to it.
  if (waiting_ != nullptr && waiting_->filled < waiting_->buf.size()) {
    const std::size_t n = std::min(payload.size(), waiting_->buf.size() - waiting_->filled);
    std::memcpy(waiting_->buf.data() + waiting_->filled, payload.data(), n);
    waiting_->filled += n;
    payload = payload.subspan(n);
    pushed.filled_read = waiting_->filled == waiting_->buf.size();
    if (pushed.filled_read && hold_rest && !payload.empty()) {
      pushed.taken = n;
      readers_.wake_all();
      return pushed;
    }
  }
  // Fill the last chunk, then (the rest) new ones.
  while (!payload.empty()) {
    if (chunks_.empty() || chunks_.back().end == chunks_.back().capacity) {
      if (payload.size() >= next_chunk_) next_chunk_ = kLargestChunk;
      add_chunk(next_chunk_);
      next_chunk_ = std::min(next_chunk_ * 2, kLargestChunk);
    }
    auto& tail = chunks_.back();
    const std::size_t n = std::min(payload.size(), tail.capacity - tail.end);
    std::memcpy(tail.bytes.get() + tail.end, payload.data(), n);
    tail.end += n;
    payload = payload.subspan(n);
  }
  readers_.wake_all();
  return pushed;
}

void InboundBuffer::finish() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  readers_.wake_all();
}

void InboundBuffer::drop() {
  std::deque<Chunk> gone;
  std::vector<std::unique_ptr<std::uint8_t[]>> gone_spares;
  std::lock_guard lock(mutex_);
  ended_ = true;
  // What a waiting read was given is dropped with the rest.
  if (waiting_ != nullptr) waiting_->filled = 0;
  gone.swap(chunks_);
  gone_spares.swap(spares_);
  count(-static_cast<std::int64_t>(held_));
  held_ = 0;
  readers_.wake_all();
}

bool InboundBuffer::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::size_t InboundBuffer::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t InboundBuffer::copy_out(std::span<std::uint8_t> buf) {
  std::size_t filled = 0;
  std::size_t freed = 0;
  while (filled < buf.size() && !chunks_.empty()) {
    auto& c = chunks_.front();
    const std::size_t n = std::min(buf.size() - filled, c.end - c.begin);
    std::memcpy(buf.data() + filled, c.bytes.get() + c.begin, n);
    c.begin += n;
    filled += n;
    if (c.begin < c.end) break;
    // Used up. The last chunk, when not full, stays for the payloads to come.
    if (c.end < c.capacity && chunks_.size() == 1 && !ended_) break;
    if (c.capacity == kLargestChunk && !ended_ && (spares_.size() + 1) * kLargestChunk <= kSpareBytes) {
      spares_.push_back(std::move(c.bytes));
    } else {
      freed += c.capacity + kChunkOverhead;
    }
    chunks_.pop_front();
  }
  if (freed > 0) {
    held_ -= freed;
    count(-static_cast<std::int64_t>(freed));
  }
  if (ended_ && chunks_.empty()) free_spares();
  return filled;
}

void InboundBuffer::unhook(WaitingRead& read) {
  if (waiting_ == &read) waiting_ = nullptr;
  read.hooked = false;
  if (read.filled == 0) return;
  // Abandoned with bytes in it: they came before every kept byte.
  const std::size_t n = std::exchange(read.filled, 0);
  Chunk c;
  c.capacity = n;
  c.end = n;
  c.bytes.reset(new std::uint8_t[n]);
  std::memcpy(c.bytes.get(), read.buf.data(), n);
  held_ += n + kChunkOverhead;
  count(static_cast<std::int64_t>(n + kChunkOverhead));
  chunks_.push_front(std::move(c));
}

// Unhooks a read however it ends, an abandoned one included.
class InboundBuffer::Unhook {
 public:
  Unhook(InboundBuffer& buffer, WaitingRead& read) : buffer_(buffer), read_(read) {}
  Unhook(const Unhook&) = delete;
  Unhook& operator=(const Unhook&) = delete;
  ~Unhook() {
    // Only this read's own task sets or clears `hooked`.
    if (!read_.hooked) return;
    std::lock_guard lock(buffer_.mutex_);
    buffer_.unhook(read_);
  }

 private:
  InboundBuffer& buffer_;
  WaitingRead& read_;
};

rt::Task<std::size_t> InboundBuffer::read(std::span<std::uint8_t> buf, const rt::CancellationToken& token) {
  WaitingRead waiting{buf};
  const Unhook unhook_on_exit(*this, waiting);
  for (;;) {
    std::unique_lock lock(mutex_);
    if (waiting.filled > 0) {
      const std::size_t n = std::exchange(waiting.filled, 0);
      unhook(waiting);
      co_return n;
    }
    // Only the first chunk can be used up and still here.
    const bool kept = std::any_of(chunks_.begin(), chunks_.begin() + std::min<std::ptrdiff_t>(2, std::ssize(chunks_)),
                                  [](const Chunk& c) { return c.begin < c.end; });
    if (kept) {
      unhook(waiting);
      co_return copy_out(buf);
    }
    if (ended_ || token.is_cancelled()) {
      unhook(waiting);
      co_return std::size_t{0};
    }
    waiting_ = &waiting;
    waiting.hooked = true;
    (void)co_await rt::park(token, [&](const std::shared_ptr<rt::Waiter>& w) {
      readers_.add(w);
      lock.unlock();
    });
  }
}

}  // namespace vhb::mux
