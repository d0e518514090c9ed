/*
 * Wraps both halves of a transport stream so that the bytes they move are added to shared
 * counters. counted() puts a wrapper in place of each half and returns the same stream; each
 * wrapper owns the half it replaced and forwards every call to it. Results and errors reach the
 * caller unchanged, and both wrappers share ownership of the counters, which therefore live as
 * long as either half.
 */
#include "transport/transport.hpp"

namespace vhb::transport {

namespace {

class CountingReader final : public rt::AsyncReader {
 public:
  CountingReader(std::unique_ptr<rt::AsyncReader> inner, std::shared_ptr<StatsCounters> c)
      : inner_(std::move(inner)), c_(std::move(c)) {}
  rt::Task<rt::IoResult<std::size_t>> read_some(std::span<std::uint8_t> buf) override {
    auto n = co_await inner_->read_some(buf);
    // A failed read adds nothing. Relaxed order keeps the sum exact but orders no other memory, so
    // a counter's value says nothing about other data.
    if (n) c_->bytes_received.fetch_add(*n, std::memory_order_relaxed);
    co_return n;
  }
  rt::Task<rt::IoResult<std::size_t>> read_some_cancellable(std::span<std::uint8_t> buf,
                                                            const rt::CancellationToken& token) override {
    auto n = co_await inner_->read_some_cancellable(buf, token);
    if (n) c_->bytes_received.fetch_add(*n, std::memory_order_relaxed);
    co_return n;
  }

 private:
  std::unique_ptr<rt::AsyncReader> inner_;
  std::shared_ptr<StatsCounters> c_;
};

class CountingWriter final : public rt::AsyncWriter {
 public:
  CountingWriter(std::unique_ptr<rt::AsyncWriter> inner, std::shared_ptr<StatsCounters> c)
      : inner_(std::move(inner)), c_(std::move(c)) {}
  rt::Task<rt::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> buf) override {
    auto n = co_await inner_->write_some(buf);
    // Counts what the inner writer took, not what was offered: if 60 of 100 bytes are accepted, 60
    // is added, and the caller's retry counts the rest.
    if (n) c_->bytes_sent.fetch_add(*n, std::memory_order_relaxed);
    co_return n;
  }
  // Passed on as they are: the inner writer may keep the bytes rather than copy them.
  rt::Task<rt::IoResult<std::size_t>> write_some_shared(const rt::Bytes& bytes) override {
    // The coroutine holds just a reference to `bytes`, so the caller's object must outlive the
    // task.
    auto n = co_await inner_->write_some_shared(bytes);
    if (n) c_->bytes_sent.fetch_add(*n, std::memory_order_relaxed);
    co_return n;
  }
  rt::Task<rt::IoResult<std::size_t>> write_some_cancellable(std::span<const std::uint8_t> buf,
                                                             const rt::CancellationToken& token) override {
    auto n = co_await inner_->write_some_cancellable(buf, token);
    if (n) c_->bytes_sent.fetch_add(*n, std::memory_order_relaxed);
    co_return n;
  }
  rt::Task<rt::IoResult<void>> flush() override { return inner_->flush(); }
  rt::Task<rt::IoResult<void>> flush_cancellable(const rt::CancellationToken& token) override {
    return inner_->flush_cancellable(token);
  }
  rt::Task<rt::IoResult<void>> shutdown() override { return inner_->shutdown(); }

 private:
  std::unique_ptr<rt::AsyncWriter> inner_;
  std::shared_ptr<StatsCounters> c_;
};

}  // namespace

TransportStream counted(TransportStream s, std::shared_ptr<StatsCounters> counters) {
  // The counters are copied here because the next line moves them away; swapping the two forms
  // would leave one wrapper with a null pointer.
  s.reader = std::make_unique<CountingReader>(std::move(s.reader), counters);
  s.writer = std::make_unique<CountingWriter>(std::move(s.writer), std::move(counters));
  return s;
}

}  // namespace vhb::transport
