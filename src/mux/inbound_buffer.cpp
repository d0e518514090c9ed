#include "mux/inbound_buffer.hpp"

#include <algorithm>
#include <cstring>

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

void InboundBuffer::push(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return;
  std::lock_guard lock(mutex_);
  if (ended_) return;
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

rt::Task<std::size_t> InboundBuffer::read(std::span<std::uint8_t> buf, const rt::CancellationToken& token) {
  for (;;) {
    std::unique_lock lock(mutex_);
    // Only the first chunk can be used up and still here.
    const bool kept = std::any_of(chunks_.begin(), chunks_.begin() + std::min<std::ptrdiff_t>(2, std::ssize(chunks_)),
                                  [](const Chunk& c) { return c.begin < c.end; });
    if (kept) co_return copy_out(buf);
    if (ended_ || token.is_cancelled()) co_return std::size_t{0};
    (void)co_await rt::park(token, [&](const std::shared_ptr<rt::Waiter>& w) {
      readers_.add(w);
      lock.unlock();
    });
  }
}

}  // namespace vhb::mux
