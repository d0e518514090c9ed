#include "rt/pipe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <numeric>
#include <thread>

#include "rt/deadline.hpp"
#include "rt/spawn.hpp"
#include "rt_test_support.hpp"

namespace vhb::rt {
namespace {

using PipeTest = RtTest;

TEST_F(PipeTest, BytesCrossBothWaysThroughASmallBuffer) {
  auto [a, b] = duplex_pipe(7);
  std::vector<std::uint8_t> data(10000);
  std::iota(data.begin(), data.end(), 0);
  auto writer = spawn(ex(), [](AsyncWriter& w, std::vector<std::uint8_t>& d) -> Task<void> {
    EXPECT_TRUE(co_await write_all(w, d));
    EXPECT_TRUE(co_await w.shutdown());
  }(*a.writer, data));
  std::vector<std::uint8_t> got;
  auto reader = spawn(ex(), [](AsyncReader& r, std::vector<std::uint8_t>& got) -> Task<void> {
    std::uint8_t buf[13];
    for (;;) {
      auto n = co_await r.read_some(buf);
      EXPECT_TRUE(n);
      if (!n || *n == 0) co_return;
      got.insert(got.end(), buf, buf + *n);
    }
  }(*b.reader, got));
  ASSERT_TRUE(run_until([&] { return writer.is_finished() && reader.is_finished(); }));
  EXPECT_EQ(got, data);
  // The other direction is still open after the half-close.
  std::uint8_t one = 9;
  EXPECT_TRUE(run(write_all(*b.writer, std::span(&one, 1))));
  std::uint8_t back = 0;
  EXPECT_TRUE(run(read_exact(*a.reader, std::span(&back, 1))));
  EXPECT_EQ(back, 9);
}

// Runs `ioc` until `task` ends, woken by the other thread's posts; bounded.
template <class Handle>
void run_on_this_thread(boost::asio::io_context& ioc, const Handle& task) {
  const auto guard = boost::asio::make_work_guard(ioc);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!task.is_finished() && std::chrono::steady_clock::now() < give_up)
    ioc.run_one_for(std::chrono::milliseconds(10));
}

// Each end on a thread of its own, as two sides of an in-memory connection
// run: the copies happen with the lock let go, and every byte still arrives
// once and in order, through a ring that grows while reads copy out of it.
TEST(PipeThreads, BytesCrossInOrderBetweenTwoThreads) {
  auto [a, b] = duplex_pipe(64 * 1024);
  std::vector<std::uint8_t> data(4 * 1024 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::vector<std::uint8_t> got;
  got.reserve(data.size());
  // Each side wakes the other's waiter from its own thread, so both contexts
  // live until both threads are done with them.
  boost::asio::io_context writer_ioc;
  std::thread writer([&, w = a.writer.get()] {
    auto& ioc = writer_ioc;
    auto writing = spawn(ioc.get_executor(), [](AsyncWriter& w, const std::vector<std::uint8_t>& d) -> Task<void> {
      // Writes of varied sizes, some larger than the ring.
      std::size_t at = 0;
      for (std::size_t i = 0; at < d.size(); ++i) {
        const std::size_t n = std::min(d.size() - at, std::size_t{1} + (i * 7919) % (96 * 1024));
        EXPECT_TRUE(co_await write_all(w, std::span(d).subspan(at, n)));
        at += n;
      }
      EXPECT_TRUE(co_await w.shutdown());
    }(*w, data));
    run_on_this_thread(ioc, writing);
  });
  boost::asio::io_context ioc;
  auto reading = spawn(ioc.get_executor(), [](AsyncReader& r, std::vector<std::uint8_t>& got) -> Task<void> {
    std::vector<std::uint8_t> buf(70 * 1024);
    for (std::size_t i = 0;; ++i) {
      const std::size_t want = std::size_t{1} + (i * 104729) % buf.size();
      auto n = co_await r.read_some(std::span(buf).first(want));
      EXPECT_TRUE(n);
      if (!n || *n == 0) co_return;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }(*b.reader, got));
  run_on_this_thread(ioc, reading);
  writer.join();
  EXPECT_TRUE(reading.is_finished());
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(PipeTest, WhatWaitsInTheBufferSurvivesItsGrowthAndTheCapacityStillBounds) {
  auto [a, b] = duplex_pipe(65536);
  std::vector<std::uint8_t> data(70000);
  std::iota(data.begin(), data.end(), 0);
  const std::span<const std::uint8_t> all(data);
  EXPECT_EQ(run(a.writer->write_some(all.first(3000))).value(), 3000u);
  std::vector<std::uint8_t> got(2000);
  ASSERT_TRUE(run(read_exact(*b.reader, std::span(got))));
  // 1000 bytes wait behind a read position inside the buffer; the next write fills it to the capacity.
  EXPECT_EQ(run(a.writer->write_some(all.subspan(3000))).value(), 65536u - 1000u);
  auto blocked = spawn(ex(), [](AsyncWriter& w, std::span<const std::uint8_t> rest) -> Task<void> {
    EXPECT_TRUE(co_await write_all(w, rest));
  }(*a.writer, all.subspan(3000 + 65536 - 1000)));
  ioc.restart();
  ioc.poll();
  EXPECT_FALSE(blocked.is_finished()) << "a full pipe takes nothing more";
  std::vector<std::uint8_t> rest(data.size() - 2000);
  ASSERT_TRUE(run(read_exact(*b.reader, std::span(rest))));
  ASSERT_TRUE(run_until([&] { return blocked.is_finished(); }));
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, data);
}

TEST_F(PipeTest, EndsAndBrokenPipes) {
  auto [a, b] = duplex_pipe(16);
  std::uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_TRUE(run(write_all(*a.writer, std::span(buf, 2))));
  a.writer.reset();  // dropping the writer ends the stream after what was written
  auto exact = run(read_exact(*b.reader, std::span(buf, 4)));
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error(), boost::asio::error::eof);
  b.reader.reset();
  auto broken = run(b.writer->write_some(std::span(buf, 1)));
  EXPECT_TRUE(broken) << "a's reader is alive";
  a.reader.reset();
  auto w = run(b.writer->write_some(std::span(buf, 1)));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), boost::asio::error::broken_pipe);
}

TEST_F(PipeTest, AWaitingReadCanBeRacedAgainstAToken) {
  auto [a, b] = duplex_pipe(16);
  CancellationToken t;
  auto h = spawn(ex(), [](AsyncReader& r, CancellationToken t) -> Task<bool> {
    std::uint8_t buf[1];
    auto res = co_await with_cancel(t, r.read_some(buf));
    co_return !res && res.error() == DeadlineError::cancelled;
  }(*b.reader, t));
  ioc.poll();
  t.cancel();
  ASSERT_TRUE(run_until([&] { return h.is_finished(); }));
  EXPECT_TRUE(*run(h.join()));
  // The pipe still works after the abandoned read.
  std::uint8_t x = 5, y = 0;
  EXPECT_TRUE(run(write_all(*a.writer, std::span(&x, 1))));
  EXPECT_TRUE(run(read_exact(*b.reader, std::span(&y, 1))));
  EXPECT_EQ(y, 5);
}

// The forms the multiplexer uses watch the token themselves.
TEST_F(PipeTest, TheCancellableFormsEndAbortedWhenTheTokenFires) {
  auto [a, b] = duplex_pipe(4);
  CancellationToken t;
  std::uint8_t buf[4];
  auto reading = spawn(ex(), b.reader->read_some_cancellable(buf, t));
  const std::uint8_t full[4] = {1, 2, 3, 4};
  EXPECT_TRUE(run(write_all(*b.writer, std::span(full))));
  auto writing = spawn(ex(), b.writer->write_some_cancellable(std::span(full), t));
  ioc.poll();
  EXPECT_FALSE(reading.is_finished());
  EXPECT_FALSE(writing.is_finished());
  t.cancel();
  ASSERT_TRUE(run_until([&] { return reading.is_finished() && writing.is_finished(); }));
  for (auto* h : {&reading, &writing}) {
    auto r = run(h->join());
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), boost::asio::error::operation_aborted);
  }
  // Nothing was taken: what waits is read as it was written.
  const CancellationToken idle;
  auto n = run(a.reader->read_some_cancellable(buf, idle));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(buf[3], 4);
}

}  // namespace
}  // namespace vhb::rt
