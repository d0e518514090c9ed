#pragma once
// The bytes of one stream on our side of ngtcp2.
//
// SendBuffer: what the writer handed over, until the peer acknowledges it.
// ngtcp2 does not copy stream data: it keeps pointers into this buffer for
// retransmission, so storage handed to it never moves or shrinks until the
// acknowledged offset passes it.
//
// RecvBuffer: what ngtcp2 delivered in order, until the reader takes it.
//
// Both count the storage they hold (not the bytes in it) into a MemoryGauge.
#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "rt/bytes.hpp"
#include "transport_quic/memory_gauge.hpp"

namespace vhb::transport_quic {

// Stream data lives in chunks that grow with what the stream holds: a stream
// carrying a few bytes holds a few hundred, one that piles data up soon moves
// on to blocks of this size, recycled per thread (bulk transfers would
// otherwise fault fresh pages in for every block).
inline constexpr std::size_t kStreamBlockSize = 65536;
inline constexpr std::size_t kSmallestStreamChunk = 256;

// Whole blocks this thread keeps for the next streams.
std::size_t pooled_stream_blocks();

struct StreamChunk {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  // Bytes the writer shared instead of copying (data is empty then): kept
  // by reference, full from the start.
  rt::Bytes shared;
  const std::uint8_t* bytes() const { return data ? data.get() : shared.data(); }
};

// Hands out the chunks of one buffer and keeps their count.
class StreamChunkSource {
 public:
  explicit StreamChunkSource(std::shared_ptr<MemoryGauge> gauge) : gauge_(std::move(gauge)) {}
  StreamChunkSource(const StreamChunkSource&) = delete;
  StreamChunkSource& operator=(const StreamChunkSource&) = delete;
  ~StreamChunkSource();

  // A chunk for `wanted` more bytes, while the buffer already holds `holding`.
  StreamChunk take(std::size_t wanted, std::uint64_t holding);
  // A chunk of `bytes` kept as they are; counted as the storage it keeps.
  StreamChunk share(rt::Bytes bytes);
  void give_back(StreamChunk& chunk);
  // Storage handed out and not yet given back.
  std::uint64_t allocated() const { return allocated_; }

 private:
  std::shared_ptr<MemoryGauge> gauge_;
  std::uint64_t allocated_ = 0;
};

class SendBuffer {
 public:
  explicit SendBuffer(std::shared_ptr<MemoryGauge> gauge = nullptr) : source_(std::move(gauge)) {}
  SendBuffer(const SendBuffer&) = delete;
  SendBuffer& operator=(const SendBuffer&) = delete;
  ~SendBuffer();

  void append(std::span<const std::uint8_t> data);
  // The same without a copy: ngtcp2 points into `bytes` until they are acknowledged.
  void append_shared(rt::Bytes bytes);

  // Bytes not yet handed to ngtcp2.
  std::uint64_t unsent() const { return end_ - sent_; }
  // Bytes held: not yet handed over, or handed over and not yet acknowledged.
  std::uint64_t held() const { return end_ - acked_; }
  // Storage those bytes take.
  std::uint64_t allocated() const { return source_.allocated(); }
  // The unsent bytes as at most `max` vectors; gives how many vectors and
  // sets `covered` to the bytes they span.
  std::size_t unsent_vecs(ngtcp2_vec* out, std::size_t max, std::uint64_t& covered) const;
  void mark_sent(std::uint64_t n);
  // The peer has everything below `offset`; gives the bytes released.
  std::uint64_t acknowledge_to(std::uint64_t offset);
  // Drops everything (the stream ended); gives the bytes released.
  std::uint64_t clear();

 private:
  StreamChunkSource source_;
  std::deque<StreamChunk> chunks_;
  std::uint64_t base_ = 0;  // stream offset of the first byte of chunks_.front()
  std::uint64_t acked_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t end_ = 0;
  // Where sent_ lies: chunk index and offset in it.
  std::size_t sent_chunk_ = 0;
  std::size_t sent_in_chunk_ = 0;
};

class RecvBuffer {
 public:
  explicit RecvBuffer(std::shared_ptr<MemoryGauge> gauge = nullptr) : source_(std::move(gauge)) {}
  RecvBuffer(const RecvBuffer&) = delete;
  RecvBuffer& operator=(const RecvBuffer&) = delete;
  ~RecvBuffer();

  void push(std::span<const std::uint8_t> data);
  // Copies out as much as fits; gives the count.
  std::size_t read(std::span<std::uint8_t> out);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Storage the buffered bytes take.
  std::uint64_t allocated() const { return source_.allocated(); }
  // Drops everything; gives the count.
  std::size_t clear();

 private:
  StreamChunkSource source_;
  std::deque<StreamChunk> chunks_;
  std::size_t front_offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vhb::transport_quic
