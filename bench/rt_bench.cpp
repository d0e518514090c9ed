// Costs of the async toolkit's primitives on one thread.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "rt/broadcast.hpp"
#include "rt/deadline.hpp"
#include "rt/mpsc.hpp"
#include "rt/pipe.hpp"
#include "rt/spawn.hpp"

namespace {

using namespace vhb::rt;

// A value handed from one task to a waiting task and back: two hops per round trip.
void BM_MpscHop(benchmark::State& state) {
  boost::asio::io_context ioc;
  // Capacity 1 is enough because the driving task waits for each echo before it sends the next
  // value.
  auto [to_b, b_in] = channel<int>(1);
  auto [to_a, a_in] = channel<int>(1);
  // The echo task borrows its receiver but owns its sender through a by-value parameter. `b_in`
  // therefore has to outlive the task, which keeps running across all iterations.
  spawn(ioc.get_executor(), [](Receiver<int>& in, Sender<int> out) -> Task<void> {
    while (auto v = co_await in.recv()) co_await out.send(*v);
  }(b_in, to_a));
  // Drops the local handle so that the echo task's own sender is the one left on this channel.
  to_a.reset();
  constexpr int kRoundTrips = 1000;
  for (auto _ : state) {
    spawn(ioc.get_executor(), [](Sender<int>& out, Receiver<int>& in) -> Task<void> {
      for (int i = 0; i < kRoundTrips; ++i) {
        co_await out.send(i);
        co_await in.recv();
      }
    }(to_b, a_in));
    ioc.restart();
    // Polls until no handler is ready. At that point the driving task has finished its 1000 round
    // trips and the echo task is merely waiting for its next value, so the loop must not depend on
    // the echo task ending.
    while (ioc.poll() > 0) {
    }
  }
  // Counts hops rather than round trips: 10 iterations give 10 * 1000 * 2 = 20,000 items.
  state.SetItemsProcessed(state.iterations() * kRoundTrips * 2);
  // Dropping the sender ends the echo task's `recv` loop. The restart and poll after it let that
  // task run out while the receiver it borrows still exists.
  to_b.reset();
  ioc.restart();
  ioc.poll();
}
BENCHMARK(BM_MpscHop);

void BM_BroadcastPublish(benchmark::State& state) {
  BroadcastSender<int> tx(1024);
  std::vector<BroadcastReceiver<int>> rxs;
  for (int i = 0; i < state.range(0); ++i) rxs.push_back(tx.subscribe());
  int i = 0;
  for (auto _ : state) {
    tx.send(i++);
    // Each receiver takes the value right after it was sent, so no backlog builds up in the
    // 1024-entry buffer.
    for (auto& rx : rxs) benchmark::DoNotOptimize(rx.try_recv());
  }
  // One item is one publish with its deliveries, so with 8 receivers an item covers one send and
  // eight receives.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastPublish)->Arg(1)->Arg(8);

void BM_DuplexPipeThroughput(benchmark::State& state) {
  boost::asio::io_context ioc;
  auto [a, b] = duplex_pipe(256 * 1024);
  // 256 MiB is exactly 4096 chunks of 64 KiB. Keep it a multiple of the chunk size, since the
  // writer sends whole chunks and the reader stops once it has `total` bytes.
  const std::size_t total = 256ull << 20;
  for (auto _ : state) {
    spawn(ioc.get_executor(), [](AsyncWriter& w, std::size_t total) -> Task<void> {
      std::vector<std::uint8_t> chunk(64 * 1024, 0x5a);
      for (std::size_t sent = 0; sent < total; sent += chunk.size()) co_await write_all(w, chunk);
    }(*a.writer, total));
    spawn(ioc.get_executor(), [](AsyncReader& r, std::size_t total) -> Task<void> {
      std::vector<std::uint8_t> buf(64 * 1024);
      // A read may return less than the buffer holds, so progress is counted by the bytes
      // returned.
      for (std::size_t got = 0; got < total;) got += *co_await r.read_some(buf);
    }(*b.reader, total));
    ioc.restart();
    ioc.run();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DuplexPipeThroughput)->Unit(benchmark::kMillisecond);

// What racing an operation costs: a task that finishes at once, awaited
// plainly, under with_cancel and under with_deadline. The multiplexer reads
// and writes through with_cancel; stream set-ups run under with_deadline.
Task<int> bench_done_at_once() { co_return 1; }

// The callable is passed by value into the spawned coroutine, so its captures live in that
// coroutine's frame for as long as the tasks it makes can refer to them.
template <class Await>
void run_awaited(benchmark::State& state, Await await) {
  boost::asio::io_context ioc;
  constexpr int kAwaits = 1000;
  for (auto _ : state) {
    spawn(ioc.get_executor(), [](Await await) -> Task<void> {
      for (int i = 0; i < kAwaits; ++i) co_await await();
    }(await));
    ioc.restart();
    ioc.run();
  }
  state.SetItemsProcessed(state.iterations() * kAwaits);
}

void BM_AwaitPlain(benchmark::State& state) {
  run_awaited(state, []() -> Task<void> { benchmark::DoNotOptimize(co_await bench_done_at_once()); });
}
BENCHMARK(BM_AwaitPlain);

void BM_AwaitWithCancel(benchmark::State& state) {
  // Nothing cancels this token, so the figure is the cost of the wrapper when the operation simply
  // completes.
  const CancellationToken token;
  run_awaited(
      state, [&token]() -> Task<void> { benchmark::DoNotOptimize(co_await with_cancel(token, bench_done_at_once())); });
}
BENCHMARK(BM_AwaitWithCancel);

void BM_AwaitWithDeadline(benchmark::State& state) {
  const CancellationToken token;
  run_awaited(state, [&token]() -> Task<void> {
    // The inner task finishes at once, far inside the 15 seconds, so expiry is not what gets
    // measured.
    benchmark::DoNotOptimize(co_await with_deadline(token, std::chrono::seconds(15), bench_done_at_once()));
  });
}
BENCHMARK(BM_AwaitWithDeadline);

}  // namespace

BENCHMARK_MAIN();
