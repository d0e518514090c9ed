#pragma once
// What the peer sent on one stream and the stream's local reader has not
// taken yet. Every payload is copied into storage of the stream's own: a
// slice of the connection's read buffer would keep the whole buffer alive for
// one byte of it. Payloads are laid end to end into chunks, whatever their
// sizes, so a chunk is full before the next one starts and a mix of large and
// small payloads wastes no room; chunks grow from kFirstChunk to kLargestChunk
// bytes as the stream receives more (straight to the largest for a payload
// that would fill the next one). Each chunk is counted with its overhead, so
// the account shows the memory the stream really keeps.
//
// A bulk stream would allocate and free one chunk per frame, and the
// allocator would give the pages back and fault them in again all the time;
// so largest chunks, once read, stay as spares for the payloads to come.
// They are counted as kept. A new chunk is made only when no spare is left,
// so what a stream holds never rises above what its data alone made it hold
// before.
//
// A reader that keeps up waits with nothing kept: then a payload goes
// straight into the waiting reader's buffer, as much as it takes, and only
// the rest into chunks. That saves a copy of every byte of a stream whose
// reader is faster than the wire. Bytes handed to a read that is abandoned
// before it returns them go back in front of whatever came after them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "mux/held_bytes.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "rt/waiter.hpp"

namespace vhb::mux {

class InboundBuffer {
 public:
  // Chunk sizes, from a stream's first to the one a bulk stream uses: a full
  // frame's payload.
  static constexpr std::size_t kFirstChunk = 512;
  static constexpr std::size_t kLargestChunk = 16384;
  // What one chunk costs besides its bytes: its slot and the allocator's header.
  static constexpr std::size_t kChunkOverhead = 64;
  // About what a stream costs before it holds any data: its entry, its two
  // halves, its queue and its table slot.
  static constexpr std::size_t kStreamCost = 1024;
  // The most the spares of one stream keep: what a reader takes in one go.
  static constexpr std::size_t kSpareBytes = 262144;

  // Counts kStreamCost into `account` now, and each chunk while it is kept;
  // `before_authentication` also counts the chunks into that part of the account.
  InboundBuffer(std::shared_ptr<HeldBytes> account, bool before_authentication);
  ~InboundBuffer();
  InboundBuffer(const InboundBuffer&) = delete;
  InboundBuffer& operator=(const InboundBuffer&) = delete;

  // The most a stream with this receive window may hold: what a peer that
  // keeps to the window makes it hold. Besides the window's bytes: the read
  // part of the first chunk (credited back, still kept) and the free room of
  // the last, less than a chunk each, and the overheads of the largest
  // chunks the window fills and of the few smaller ones a stream starts with.
  static constexpr std::size_t limit_for(std::size_t window) {
    return window + 2 * kLargestChunk + (window / kLargestChunk + kGrowingChunks + 2) * kChunkOverhead;
  }

  // Keeps a copy of `payload`; dropped once the stream has ended. True when
  // it filled a waiting read's buffer to the end: once that reader has run
  // and waits again, what comes next can go straight to it too.
  bool push(std::span<const std::uint8_t> payload);
  // What push_for_reader() did with a payload: how much of it is taken, and
  // whether a waiting read's buffer was filled to the end.
  struct Pushed {
    std::size_t taken = 0;
    bool filled_read = false;
  };
  // As push(), except that once a waiting read is filled the rest is left
  // to the caller, who hands it in again after that reader has run. A read
  // given only the first bytes of a payload (a record's two-byte head) then
  // waits again with room for the rest, which goes straight into its buffer
  // rather than into a chunk and out again.
  Pushed push_for_reader(std::span<const std::uint8_t> payload);
  // The peer's end: the reader gets what is kept, then the end.
  void finish();
  // The stream is abandoned: what is kept is freed, the reader gets the end.
  void drop();

  bool ended() const;
  // Storage and overhead of the chunks kept now, spares included
  // (kStreamCost not included).
  std::size_t held() const;

  // Copies kept bytes into `buf` (not empty); waits while none are kept and
  // the stream goes on. Gives 0 at the end, or once `token` has fired and
  // nothing is kept.
  rt::Task<std::size_t> read(std::span<std::uint8_t> buf, const rt::CancellationToken& token);

 private:
  // Chunks smaller than the largest that a stream may make: 512 to 8192 bytes.
  static constexpr std::size_t kGrowingChunks = 5;
  // The buffer of a read waiting with nothing kept, filled by push(). The
  // read sets and clears `hooked` itself, under the lock.
  struct WaitingRead {
    std::span<std::uint8_t> buf;
    std::size_t filled = 0;
    bool hooked = false;
  };
  class Unhook;
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  void add_chunk(std::size_t capacity);
  // Under the lock: push(), keeping what a filled read leaves unless `hold_rest`.
  Pushed push_locked(std::span<const std::uint8_t> payload, bool hold_rest);
  // Under the lock: `read` stops being filled; what it was given and did
  // not return goes back in front of the kept bytes.
  void unhook(WaitingRead& read);
  void free_spares();
  void count(std::int64_t delta);
  std::size_t copy_out(std::span<std::uint8_t> buf);

  std::shared_ptr<HeldBytes> account_;
  const bool before_authentication_;
  // The connection's reader task pushes while the stream's reader reads on
  // its user's thread; either side may drop the stream.
  mutable std::mutex mutex_;
  std::deque<Chunk> chunks_;
  std::vector<std::unique_ptr<std::uint8_t[]>> spares_;  // each kLargestChunk bytes
  std::size_t held_ = 0;
  std::size_t next_chunk_ = kFirstChunk;
  bool ended_ = false;
  WaitingRead* waiting_ = nullptr;
  rt::WaitList readers_;
};

}  // namespace vhb::mux
