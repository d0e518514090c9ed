/*
 * Stores stream bytes in a queue of chunks, with a send and a receive buffer built on the same
 * chunk source. The source picks chunk sizes, keeps the gauge in step and recycles full-size
 * blocks through a per-thread pool. On the sending side, bytes are appended, offered as vectors,
 * marked sent and finally acknowledged, with base_ <= acked_ <= sent_ <= end_ holding throughout.
 * On the receiving side, bytes are pushed at the back and read from the front.
 */
#include "transport_quic/stream_buffers.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "rt/heap_trim.hpp"

namespace vhb::transport_quic {

namespace {

// Blocks kept for reuse per thread (16 MiB) while transfers run; once they
// are over, the heap's trim lets them all go first, as a TCP connection's
// buffers go with its streams.
constexpr std::size_t kPooledBlocks = 256;

class BlockPool {
 public:
  // Blocks come back uninitialised or with old contents, so only the first `size` bytes of a chunk
  // may be read.
  std::unique_ptr<std::uint8_t[]> take() {
    if (free_.empty()) return std::make_unique_for_overwrite<std::uint8_t[]>(kStreamBlockSize);
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give_back(std::unique_ptr<std::uint8_t[]> b) {
    if (b && free_.size() < kPooledBlocks) free_.push_back(std::move(b));
  }
  std::size_t pooled() const { return free_.size(); }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> free_;
  // The callback captures this, so the pool must stay at one address, as the thread_local below
  // does. Being declared after free_, this member is destroyed first, while the vector still
  // exists.
  const rt::KeptMemory kept_{[this] {
    free_.clear();
    free_.shrink_to_fit();
  }};
};

// Each network thread has its own pool; no lock is needed.
BlockPool& pool() {
  thread_local BlockPool p;
  return p;
}

}  // namespace

std::size_t pooled_stream_blocks() { return pool().pooled(); }

// ---- chunks ---------------------------------------------------------------------------------

StreamChunkSource::~StreamChunkSource() {
  // Both buffers clear themselves before their source is destroyed, which brings allocated_ to 0;
  // this covers only chunks that were never given back.
  if (gauge_ && allocated_ > 0) gauge_->remove(allocated_);
}

StreamChunk StreamChunkSource::take(std::size_t wanted, std::uint64_t holding) {
  // As large as what is wanted, or as what is held already (rounded down):
  // storage stays within twice the bytes held, and a buffer that piles data
  // up reaches whole blocks after a few chunks.
  const std::size_t as_held =
      std::bit_floor(static_cast<std::size_t>(std::min<std::uint64_t>(holding, kStreamBlockSize)));
  // With 1000 bytes wanted and nothing held, the chunk is 1024 bytes; with 100 wanted and 5000
  // held it is 4096; with 10 wanted and nothing held, the minimum of 256 applies.
  const std::size_t capacity = std::clamp(std::max(std::bit_ceil(std::min(wanted, kStreamBlockSize)), as_held),
                                          kSmallestStreamChunk, kStreamBlockSize);
  allocated_ += capacity;
  if (gauge_) gauge_->add(capacity);
  if (capacity == kStreamBlockSize) return StreamChunk{pool().take(), capacity, 0, {}};
  return StreamChunk{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, 0, {}};
}

StreamChunk StreamChunkSource::share(rt::Bytes bytes) {
  const std::size_t size = bytes.size();
  allocated_ += size;
  if (gauge_) gauge_->add(size);
  // Capacity equals size, so the chunk counts as full and append never tries to write into it.
  return StreamChunk{nullptr, size, size, std::move(bytes)};
}

void StreamChunkSource::give_back(StreamChunk& chunk) {
  // A chunk already given back is empty, so a second call cannot subtract its capacity twice.
  if (!chunk.data && chunk.shared.empty()) return;
  allocated_ -= chunk.capacity;
  if (gauge_) gauge_->remove(chunk.capacity);
  // The data check matters for a shared chunk of exactly 65536 bytes, which has no block to pool.
  if (chunk.data && chunk.capacity == kStreamBlockSize) pool().give_back(std::move(chunk.data));
  chunk.data.reset();
  chunk.shared = rt::Bytes();
  chunk.capacity = chunk.size = 0;
}

// ---- sending --------------------------------------------------------------------------------

SendBuffer::~SendBuffer() { clear(); }

void SendBuffer::append(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // A full last chunk, which includes every shared one, forces a new chunk.
    if (chunks_.empty() || chunks_.back().size == chunks_.back().capacity) {
      // Fixed-capacity chunks: appending never moves bytes ngtcp2 may point at.
      chunks_.push_back(source_.take(data.size(), held()));
    }
    StreamChunk& c = chunks_.back();
    const std::size_t n = std::min(data.size(), c.capacity - c.size);
    std::memcpy(c.data.get() + c.size, data.data(), n);
    c.size += n;
    end_ += n;
    data = data.subspan(n);
  }
}

void SendBuffer::append_shared(rt::Bytes bytes) {
  if (bytes.empty()) return;
  // The size is read before `bytes` is moved away. A partly filled chunk in front keeps its spare
  // room unused from now on.
  end_ += bytes.size();
  chunks_.push_back(source_.share(std::move(bytes)));
}

// Does not advance the send position: repeated calls give the same vectors until mark_sent is
// called. If `covered` is less than unsent(), `max` was too small for the rest.
std::size_t SendBuffer::unsent_vecs(ngtcp2_vec* out, std::size_t max, std::uint64_t& covered) const {
  covered = 0;
  std::size_t count = 0;
  std::size_t offset = sent_in_chunk_;
  for (std::size_t i = sent_chunk_; i < chunks_.size() && count < max; ++i, offset = 0) {
    const StreamChunk& c = chunks_[i];
    if (offset >= c.size) continue;
    // ngtcp2 only reads through it.
    out[count].base = const_cast<std::uint8_t*>(c.bytes()) + offset;
    out[count].len = c.size - offset;
    covered += out[count].len;
    ++count;
  }
  return count;
}

// `n` must not exceed unsent(), or the chunk index runs past the queue. Example: a 256-byte chunk
// holding 100 bytes is followed by a shared one; mark_sent(150) uses up the 100, moves on and ends
// at offset 50 of the shared chunk.
void SendBuffer::mark_sent(std::uint64_t n) {
  sent_ += n;
  while (n > 0) {
    const std::size_t left = chunks_[sent_chunk_].size - sent_in_chunk_;
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
    sent_in_chunk_ += step;
    n -= step;
    // A full last chunk has no successor yet, so the position rests at its end; the next call
    // steps over it with a step of 0.
    if (sent_in_chunk_ == chunks_[sent_chunk_].capacity && sent_chunk_ + 1 < chunks_.size()) {
      ++sent_chunk_;
      sent_in_chunk_ = 0;
    } else if (n > 0 && sent_in_chunk_ == chunks_[sent_chunk_].size) {
      // Bytes remain although this chunk is used up below its capacity, so it was closed early by
      // a shared chunk behind it.
      ++sent_chunk_;
      sent_in_chunk_ = 0;
    }
  }
}

std::uint64_t SendBuffer::acknowledge_to(std::uint64_t offset) {
  if (offset <= acked_) return 0;
  // Keeps acked_ from passing sent_, which the chunk position relies on.
  offset = std::min(offset, sent_);
  const std::uint64_t released = offset - acked_;
  acked_ = offset;
  // Free whole chunks below the acknowledged offset (never the one being filled or sent from).
  while (!chunks_.empty() && sent_chunk_ > 0 && base_ + chunks_.front().size <= acked_) {
    // Popping the front shifts the indexes, so base_ and sent_chunk_ move along. With a full
    // 256-byte first chunk, sending from the second and acked_ at 300, the first is freed and
    // base_ becomes 256.
    base_ += chunks_.front().size;
    source_.give_back(chunks_.front());
    chunks_.pop_front();
    --sent_chunk_;
  }
  return released;
}

// ngtcp2 must have no more use for the bytes, since their storage is freed or recycled here.
std::uint64_t SendBuffer::clear() {
  const std::uint64_t released = end_ - acked_;
  for (auto& c : chunks_) source_.give_back(c);
  chunks_.clear();
  // The offsets jump to end_ and do not restart at 0, so a late acknowledgement for the dropped
  // bytes releases nothing.
  base_ = acked_ = sent_ = end_;
  sent_chunk_ = 0;
  sent_in_chunk_ = 0;
  return released;
}

// ---- receiving ------------------------------------------------------------------------------

RecvBuffer::~RecvBuffer() { clear(); }

void RecvBuffer::push(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    if (chunks_.empty() || chunks_.back().size == chunks_.back().capacity) {
      // size_ already includes what this call has stored so far, so chunks can grow within one
      // large push.
      chunks_.push_back(source_.take(data.size(), size_));
    }
    StreamChunk& last = chunks_.back();
    const std::size_t n = std::min(data.size(), last.capacity - last.size);
    std::memcpy(last.data.get() + last.size, data.data(), n);
    last.size += n;
    size_ += n;
    data = data.subspan(n);
  }
}

std::size_t RecvBuffer::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size() && !chunks_.empty()) {
    StreamChunk& front = chunks_.front();
    // This is 0 when the kept last chunk has been read to its end; the break below then stops the
    // loop.
    const std::size_t n = std::min(out.size() - done, front.size - front_offset_);
    std::memcpy(out.data() + done, front.data.get() + front_offset_, n);
    done += n;
    front_offset_ += n;
    if (front_offset_ == front.size) {
      // Keep the last chunk while it still has room for more.
      if (chunks_.size() == 1 && front.size < front.capacity) break;
      source_.give_back(front);
      chunks_.pop_front();
      // Only a used-up chunk resets the offset. A chunk of 256 holding 100 read bytes stays with
      // offset 100, and the next 156 bytes go into the same storage.
      front_offset_ = 0;
    }
  }
  size_ -= done;
  return done;
}

std::size_t RecvBuffer::clear() {
  const std::size_t dropped = size_;
  for (auto& c : chunks_) source_.give_back(c);
  chunks_.clear();
  front_offset_ = 0;
  size_ = 0;
  return dropped;
}

}  // namespace vhb::transport_quic
