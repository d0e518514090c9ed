/*
 * Checks a stream without sending reference data: the receiver recomputes the bytes its peer
 * should have sent, from the stream id and the sending side, and compares hashes. The two entry
 * points open or accept streams and spawn one exchange task for each. An exchange sends in a
 * further task while it reads, and reports success as a bool that the entry point collects at the
 * end. The opener also waits on an event from each exchange, which paces its waves.
 */
#include "mux_traffic.hpp"

#include <boost/asio/this_coro.hpp>
#include <vector>

#include "crypto/blake3.hpp"
#include "rt/event.hpp"
#include "rt/spawn.hpp"

namespace vhb::interop {

namespace {

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kOpenWave = 25;  // well below the accept queue's 64

// splitmix64: fast, and enough to make every stream's bytes its own.
class Content {
 public:
  // Doubling the id leaves the lowest bit for the side, so the two directions of a stream differ:
  // stream 3 starts from 6 for the dialer and 7 for the acceptor.
  Content(std::uint64_t stream_id, Side sender) : state_(stream_id * 2 + (sender == Side::dialer ? 0 : 1)) {}
  void fill(std::span<std::uint8_t> out) {
    std::size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
      const std::uint64_t v = next();
      for (int b = 0; b < 8; ++b) out[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    // A short tail uses up a whole word and drops the rest, so the sequence depends on where it is
    // cut. Sender and checker both cut at kBlock, a multiple of 8, so only the last block can have
    // a tail.
    if (i < out.size()) {
      const std::uint64_t v = next();
      for (int b = 0; i < out.size(); ++i, ++b) out[i] = static_cast<std::uint8_t>(v >> (8 * b));
    }
  }

 private:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

rt::Task<bool> send_content(rt::AsyncWriter& writer, std::uint64_t stream_id, Side me, std::uint64_t size) {
  Content content(stream_id, me);
  std::vector<std::uint8_t> block(kBlock);
  for (std::uint64_t sent = 0; sent < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - sent));
    const auto part = std::span(block).first(n);
    content.fill(part);
    auto written = co_await rt::write_all(writer, part);
    if (!written) co_return false;
    sent += n;
  }
  // The peer reads until end of stream, so its exchange finishes only after this. With size 0 it
  // is the only thing sent.
  auto shut = co_await writer.shutdown();
  co_return bool(shut);
}

crypto::Blake3Digest expected_digest(std::uint64_t stream_id, Side sender, std::uint64_t size) {
  Content content(stream_id, sender);
  crypto::Blake3 hash;
  std::vector<std::uint8_t> block(kBlock);
  for (std::uint64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    content.fill(std::span(block).first(n));
    hash.update(std::span(block).first(n));
    done += n;
  }
  return hash.finalize();
}

// Both directions of one stream. `answered` is set once the peer's first bytes arrived.
rt::Task<bool> exchange(transport::TransportStream stream, Side me, std::uint64_t size,
                        std::shared_ptr<rt::Event> answered) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Sending runs beside the reading, since two sides that both wrote everything first could block
  // each other once buffers fill. The task borrows the writer, so `stream` must outlive it; the
  // join below sees to that.
  auto sending = rt::spawn(ex, send_content(*stream.writer, stream.id, me, size));
  crypto::Blake3 received;
  std::uint64_t count = 0;
  std::vector<std::uint8_t> buf(kBlock);
  bool read_ok = true;
  for (;;) {
    auto n = co_await stream.reader->read_some(buf);
    if (!n) {
      read_ok = false;
      break;
    }
    if (*n == 0) break;
    answered->set();
    received.update(std::span(buf).first(*n));
    count += *n;
  }
  // Covers a stream that ended or failed before its first byte; the opener would otherwise wait on
  // it forever.
  answered->set();
  auto sent = co_await sending.join();
  const Side other = me == Side::dialer ? Side::acceptor : Side::dialer;
  const bool intact = read_ok && count == size && received.finalize() == expected_digest(stream.id, other, size);
  co_return intact&& sent&&* sent;
}

rt::Task<std::size_t> count_failures(std::vector<rt::TaskHandle<bool>>& exchanges) {
  std::size_t bad = 0;
  for (auto& e : exchanges) {
    auto ok = co_await e.join();
    // A task that ended without a result counts as a failure, like one that returned false.
    if (!ok || !*ok) ++bad;
  }
  co_return bad;
}

}  // namespace

rt::Task<std::size_t> open_streams_and_exchange(std::shared_ptr<transport::Connection> connection, Side me,
                                                std::size_t count, std::uint64_t size) {
  auto ex = co_await boost::asio::this_coro::executor;
  std::vector<rt::TaskHandle<bool>> exchanges;
  std::size_t bad = 0;
  for (std::size_t opened = 0; opened < count;) {
    std::vector<std::shared_ptr<rt::Event>> wave;
    for (; opened < count && wave.size() < kOpenWave; ++opened) {
      auto s = co_await connection->open_stream();
      if (!s) {
        ++bad;
        // `continue` still advances `opened`, so a failed open is not retried, and takes no place
        // in the wave.
        continue;
      }
      wave.push_back(std::make_shared<rt::Event>());
      exchanges.push_back(rt::spawn(ex, exchange(std::move(*s), me, size, wave.back())));
    }
    // An answer shows that the peer has accepted the stream, so it no longer takes up room in the
    // queue. A count of 60 goes out as 25, 25 and 10.
    for (auto& answered : wave) co_await answered->wait();
  }
  const auto failed = co_await count_failures(exchanges);
  co_return bad + failed;
}

rt::Task<std::size_t> accept_streams_and_exchange(std::shared_ptr<transport::Connection> connection, Side me,
                                                  std::size_t count, std::uint64_t size) {
  auto ex = co_await boost::asio::this_coro::executor;
  std::vector<rt::TaskHandle<bool>> exchanges;
  std::size_t bad = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto s = co_await connection->accept_stream();
    if (!s) {
      // The first failed accept gives up on the rest: with a count of 10 and a failure at i = 4, 6
      // are added. The 4 already running are still joined below.
      bad += count - i;
      break;
    }
    exchanges.push_back(rt::spawn(ex, exchange(std::move(*s), me, size, std::make_shared<rt::Event>())));
  }
  const auto failed = co_await count_failures(exchanges);
  co_return bad + failed;
}

}  // namespace vhb::interop
