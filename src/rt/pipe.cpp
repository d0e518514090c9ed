#include "rt/pipe.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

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
  // in-memory connection can run on an io_context of its own.
  std::mutex mutex;
  const std::size_t capacity;
  std::unique_ptr<std::uint8_t[]> storage;
  std::span<std::uint8_t> ring;
  std::size_t head = 0;  // next byte to read
  std::size_t size = 0;
  bool write_closed = false;
  bool read_closed = false;
  WaitList readers;
  WaitList writers;

  bool has_room() const { return size < capacity; }

  std::size_t copy_out(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), size);
    const std::size_t first = std::min(n, ring.size() - head);
    std::memcpy(out.data(), ring.data() + head, first);
    std::memcpy(out.data() + first, ring.data(), n - first);
    head = (head + n) % ring.size();
    size -= n;
    return n;
  }
  std::size_t copy_in(std::span<const std::uint8_t> in) {
    const std::size_t wanted = std::min(in.size(), capacity - size);
    if (size + wanted > ring.size()) grow(size + wanted);
    const std::size_t n = std::min(in.size(), ring.size() - size);
    const std::size_t tail = (head + size) % ring.size();
    const std::size_t first = std::min(n, ring.size() - tail);
    std::memcpy(ring.data() + tail, in.data(), first);
    std::memcpy(ring.data(), in.data() + first, n - first);
    size += n;
    return n;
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
      if (d_->size > 0) {
        const std::size_t n = d_->copy_out(buf);
        d_->writers.wake_all();
        co_return n;
      }
      if (d_->write_closed) co_return std::size_t{0};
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
      if (d_->has_room()) {
        const std::size_t n = d_->copy_in(buf);
        d_->readers.wake_all();
        co_return n;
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
