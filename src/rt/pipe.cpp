#include "rt/pipe.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "rt/waiter.hpp"

namespace vhb::rt {

namespace {

// One direction: a ring buffer shared by one writer and one reader. The ring
// starts small and grows, up to the direction's capacity, only when the bytes
// waiting in it need the room: most connections move a few small messages,
// and a ring allocated whole for each of them made the allocator grow and
// trim its heap, and fault the pages in again, for every connection. Only
// what copy_in wrote is ever read, so the ring is left unfilled.
struct Direction {
  static constexpr std::size_t kFirstRing = 4096;
  explicit Direction(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  // The two ends may be driven from different threads: each side of an
  // in-memory connection can run on an io_context of its own. The lock
  // guards the ring's bounds, never a copy: a reader copies out of the
  // filled part and a writer into the free part, which the other end does
  // not touch meanwhile, and the ring is not replaced while a read copies.
  // Held across the copies, the lock made the two ends take turns: each
  // waited for the other's copy of a whole record, asleep.
  std::mutex mutex;
  const std::size_t capacity;
  std::unique_ptr<std::uint8_t[]> storage;
  std::span<std::uint8_t> ring;
  std::size_t head = 0;  // next byte to read
  std::size_t size = 0;
  bool reading = false;  // a read is copying out, the lock let go
  bool writing = false;  // a write is copying in, the lock let go
  bool write_closed = false;
  bool read_closed = false;
  WaitList readers;
  WaitList writers;

  bool has_room() const { return size < capacity; }

  // Under the lock: how many bytes a read of `wanted` takes, and marks it begun.
  std::size_t begin_read(std::size_t wanted) {
    reading = true;
    return std::min(wanted, size);
  }
  // Without the lock: the bytes begin_read counted, from the ring's head.
  void copy_out(std::span<std::uint8_t> out, std::span<const std::uint8_t> from, std::size_t from_head) const {
    const std::size_t n = out.size();
    const std::size_t first = std::min(n, from.size() - from_head);
    std::memcpy(out.data(), from.data() + from_head, first);
    std::memcpy(out.data() + first, from.data(), n - first);
  }
  // Under the lock again: the bytes read leave the ring.
  void end_read(std::size_t n) {
    head = (head + n) % ring.size();
    size -= n;
    reading = false;
  }

  // Under the lock: how many bytes of `wanted` a write puts in now (none
  // when the ring is full and cannot grow yet), and marks it begun.
  std::size_t begin_write(std::size_t wanted) {
    wanted = std::min(wanted, capacity - size);
    if (size + wanted > ring.size() && !reading) grow(size + wanted);
    const std::size_t n = std::min(wanted, ring.size() - size);
    if (n != 0) writing = true;
    return n;
  }
  // Without the lock: `in` into the free part, which starts `filled` bytes
  // after `from_head`.
  static void copy_in(std::span<const std::uint8_t> in, std::span<std::uint8_t> to, std::size_t from_head,
                      std::size_t filled) {
    const std::size_t n = in.size();
    const std::size_t tail = (from_head + filled) % to.size();
    const std::size_t first = std::min(n, to.size() - tail);
    std::memcpy(to.data() + tail, in.data(), first);
    std::memcpy(to.data(), in.data() + first, n - first);
  }
  // Under the lock again: the bytes written join the ring.
  void end_write(std::size_t n) {
    size += n;
    writing = false;
  }

 private:
  // A larger ring holding the waiting bytes from its start.
  void grow(std::size_t needed) {
    const std::size_t grown = std::min(capacity, std::max({needed, 2 * ring.size(), kFirstRing}));
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    if (size != 0) {
      const std::size_t first = std::min(size, ring.size() - head);
      std::memcpy(bigger.get(), ring.data() + head, first);
      std::memcpy(bigger.get() + first, ring.data(), size - first);
    }
    storage = std::move(bigger);
    ring = std::span<std::uint8_t>(storage.get(), grown);
    head = 0;
  }
};

// Wakes the waiters taken off a direction's lists, with its lock let go: a
// wake hands the waiter to its executor, which may mean a system call, and
// the other end, on its own thread, would wait for the lock meanwhile.
void wake_outside(WaitList& first, WaitList& second) {
  first.wake_all();
  second.wake_all();
}

class PipeReader final : public AsyncReader {
 public:
  explicit PipeReader(std::shared_ptr<Direction> d) : d_(std::move(d)) {}
  ~PipeReader() override {
    std::lock_guard lock(d_->mutex);
    d_->read_closed = true;
    d_->writers.wake_all();
  }
  Task<IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    return read_some_cancellable(buf, never_cancelled());
  }
  Task<IoResult<std::size_t>> read_some_cancellable(std::span<std::uint8_t> buf,
                                                    const CancellationToken& token) override {
    if (buf.empty()) co_return std::size_t{0};
    for (;;) {
      if (token.is_cancelled()) co_return boost::system::error_code(boost::asio::error::operation_aborted);
      std::unique_lock lock(d_->mutex);
      // Another read copying (from another thread) is waited for.
      if (d_->size > 0 && !d_->reading) {
        const std::size_t n = d_->begin_read(buf.size());
        const std::span<const std::uint8_t> ring = d_->ring;
        const std::size_t head = d_->head;
        lock.unlock();
        d_->copy_out(buf.first(n), ring, head);
        lock.lock();
        d_->end_read(n);
        WaitList writers = std::exchange(d_->writers, WaitList());
        WaitList readers = d_->size > 0 ? std::exchange(d_->readers, WaitList()) : WaitList();
        lock.unlock();
        wake_outside(writers, readers);
        co_return n;
      }
      // Bytes still being copied in come before the end.
      if (d_->write_closed && d_->size == 0 && !d_->writing) co_return std::size_t{0};
      co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
        d_->readers.add(w);
        lock.unlock();
      });
    }
  }

 private:
  std::shared_ptr<Direction> d_;
};

class PipeWriter final : public AsyncWriter {
 public:
  explicit PipeWriter(std::shared_ptr<Direction> d) : d_(std::move(d)) {}
  ~PipeWriter() override { close(); }
  Task<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    return write_some_cancellable(buf, never_cancelled());
  }
  Task<IoResult<std::size_t>> write_some_cancellable(std::span<const std::uint8_t> buf,
                                                     const CancellationToken& token) override {
    if (buf.empty()) co_return std::size_t{0};
    for (;;) {
      if (token.is_cancelled()) co_return boost::system::error_code(boost::asio::error::operation_aborted);
      std::unique_lock lock(d_->mutex);
      if (d_->read_closed) co_return boost::system::error_code(boost::asio::error::broken_pipe);
      if (d_->write_closed) co_return boost::system::error_code(boost::asio::error::shut_down);
      if (d_->has_room() && !d_->writing) {
        if (const std::size_t n = d_->begin_write(buf.size()); n != 0) {
          const std::span<std::uint8_t> ring = d_->ring;
          const std::size_t head = d_->head;
          const std::size_t filled = d_->size;
          lock.unlock();
          Direction::copy_in(buf.first(n), ring, head, filled);
          lock.lock();
          d_->end_write(n);
          WaitList readers = std::exchange(d_->readers, WaitList());
          WaitList writers = std::exchange(d_->writers, WaitList());
          lock.unlock();
          wake_outside(readers, writers);
          co_return n;
        }
      }
      co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
        d_->writers.add(w);
        lock.unlock();
      });
    }
  }
  Task<IoResult<void>> flush() override { co_return IoResult<void>(); }
  Task<IoResult<void>> flush_cancellable(const CancellationToken&) override { co_return IoResult<void>(); }
  Task<IoResult<void>> shutdown() override {
    close();
    co_return IoResult<void>();
  }

 private:
  void close() {
    std::lock_guard lock(d_->mutex);
    d_->write_closed = true;
    d_->readers.wake_all();
  }
  std::shared_ptr<Direction> d_;
};

}  // namespace

std::pair<PipeEnd, PipeEnd> duplex_pipe(std::size_t buffer_per_direction) {
  auto a_to_b = std::make_shared<Direction>(buffer_per_direction);
  auto b_to_a = std::make_shared<Direction>(buffer_per_direction);
  PipeEnd a{std::make_unique<PipeReader>(b_to_a), std::make_unique<PipeWriter>(a_to_b)};
  PipeEnd b{std::make_unique<PipeReader>(a_to_b), std::make_unique<PipeWriter>(b_to_a)};
  return {std::move(a), std::move(b)};
}

}  // namespace vhb::rt
