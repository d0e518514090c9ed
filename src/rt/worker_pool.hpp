#pragma once
// Blocking work off the network thread: a pool of worker threads, calls on it
// awaited from a coroutine, and serial lanes that keep the operations on one
// file in the order they were made, one at a time.
//
//   auto writing = rt::run_blocking(lane, [path, bytes] { return write_file(path, bytes); });
//   auto written = co_await std::move(writing);
//
// (Make the task first and await it in a statement of its own: g++ 12 may
// destroy a lambda written inside the co_await expression twice.)
//
// The caller resumes on its own executor with the call's value; an exception
// the call threw is rethrown there.
//
// Threads. A pool starts a thread when a call is queued and none is idle, up
// to its shape's `threads`; a thread idle for `idle_end` ends, down to
// `kept`. A blocking pool is wide (its calls wait on disks and child
// processes, not on cores), and may come with a pool of its own for CPU work
// (sealing, hashing, compression) as wide as the machine has cores.
//
// What a call must never do: wait for something that only another call of
// the same pool brings (room in a queue that a later call empties, a result
// a later call computes). Every thread may be in such a wait at once, and
// then nothing queued behind them ever runs. A call that waits for another
// thread at all marks the wait with a BlockedWait; in the builds that keep
// assertions a pool whose threads have all been blocked that way for longer
// than its shape's `starved_after` while calls wait in its queue aborts the
// process, naming the pool and where each thread waits.
//
// Cancellation. A call that has started always runs to its end: a thread
// cannot be stopped in the middle of an fsync. The awaiting task, though,
// never waits longer than its own token lets it:
//   - the token fires, or the task is aborted, before the call started: the
//     call is skipped (the lane moves on to the next one) and the caller gets
//     `cancelled` (an abort unwinds it with operation_aborted, as every wait);
//   - it fires while the call runs: the caller stops waiting at once and gets
//     `cancelled`; the call finishes on its thread and its value is dropped;
//   - it fires at the moment the call ends: the token wins, so `cancelled`
//     never proves that the call did nothing.
// Because the caller may be gone when the call ends, `fn` owns what it uses:
// capture by value, never a reference into the caller's frame.
//
// A pool that has been joined runs nothing more: a later call fails at once
// with `stopped`, and so does a queued call the pool drops when it is
// destroyed without a join.
#include <boost/system/result.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "rt/blocked_wait.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::rt {

enum class BlockingError : std::uint8_t { cancelled, stopped };

template <class T>
using BlockingResult = boost::system::result<T, BlockingError>;

// How many threads a pool runs, and for how long.
struct PoolShape {
  std::string name = "worker pool";
  std::size_t threads = 1;  // at most at once
  std::size_t kept = 1;     // kept while idle (at most `threads`)
  std::chrono::milliseconds idle_end{5000};
  // The starvation check's bound (builds that keep assertions).
  std::chrono::milliseconds starved_after{10000};

  // `threads` threads, all kept.
  static PoolShape fixed(std::string name, std::size_t threads);
};

namespace detail {

struct PoolCore;

// One call, type-erased: `invoke` runs it on a worker thread and keeps its
// value or exception for the caller.
class BlockingCall {
 public:
  virtual ~BlockingCall() = default;
  virtual void invoke() = 0;
};

template <class F, class R>
class TypedBlockingCall final : public BlockingCall {
 public:
  explicit TypedBlockingCall(F fn) : fn_(std::move(fn)) {}
  void invoke() override {
    try {
      if constexpr (std::is_void_v<R>) {
        fn_();
      } else {
        value.emplace(fn_());
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  std::exception_ptr error;

 private:
  F fn_;
};

enum class BlockingStatus : std::uint8_t { ran, cancelled, stopped };

// Queues `call` on `target` (the pool or one of its strands) and waits until
// it has run, the token fired or the pool would not take it.
Task<BlockingStatus> await_blocking(std::shared_ptr<PoolCore> core, Executor target, std::shared_ptr<BlockingCall> call,
                                    CancellationToken token);

template <class F, class R = std::invoke_result_t<F&>>
Task<BlockingResult<R>> run_blocking_on(std::shared_ptr<PoolCore> core, Executor target, F fn,
                                        CancellationToken token) {
  auto call = std::make_shared<TypedBlockingCall<F, R>>(std::move(fn));
  const BlockingStatus status = co_await await_blocking(std::move(core), std::move(target), call, std::move(token));
  using Out = BlockingResult<R>;
  if (status == BlockingStatus::cancelled) co_return Out(boost::system::in_place_error, BlockingError::cancelled);
  if (status == BlockingStatus::stopped) co_return Out(boost::system::in_place_error, BlockingError::stopped);
  if (call->error) std::rethrow_exception(call->error);
  if constexpr (std::is_void_v<R>) {
    co_return Out();
  } else {
    // In place: R may itself be a result that BlockingError converts to.
    co_return Out(boost::system::in_place_value, std::move(*call->value));
  }
}

}  // namespace detail

class SerialLane;

// A cheap handle to a pool of worker threads; copies share the threads. The
// last handle to go stops and joins them when nobody joined them before.
class WorkerPool {
 public:
  // `threads` threads, all kept, named "worker pool".
  explicit WorkerPool(std::size_t threads);
  explicit WorkerPool(PoolShape shape);
  // A blocking pool with a pool of its own for CPU work, joined with it.
  WorkerPool(PoolShape blocking, PoolShape compute);

  // Where CPU work goes: the pool for it when this one was made with one,
  // else this pool itself.
  WorkerPool compute() const;

  // A new lane on this pool: its calls run one after another, each after
  // the calls made on the lane before it.
  SerialLane lane() const;

  // Waits until every call queued so far has run, then stops the threads
  // (and those of the compute pool); later calls fail with `stopped`.
  // Idempotent. On one of the pool's own threads it only refuses further
  // calls (a thread cannot wait for itself).
  void join() const;
  bool joined() const;

  // Refuses further calls, and completes once no call queued before is
  // left to run or running (on the caller's executor; it never blocks a
  // thread). The threads end when the pool is joined or dropped.
  Task<void> drain() const;

  const std::shared_ptr<detail::PoolCore>& core() const { return core_; }
  // The pool's executor, for calls in no particular order.
  Executor executor() const;
  const std::string& name() const;
  // Threads running now.
  std::size_t threads() const;

 private:
  explicit WorkerPool(std::shared_ptr<detail::PoolCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::PoolCore> core_;
};

// A strand of a worker pool: calls made on it run in the order they were made
// and never two at once, so that a file given one lane has one writer.
class SerialLane {
 public:
  const std::shared_ptr<detail::PoolCore>& core() const { return core_; }
  const Executor& executor() const { return strand_; }

 private:
  friend class WorkerPool;
  SerialLane(std::shared_ptr<detail::PoolCore> core, Executor strand)
      : core_(std::move(core)), strand_(std::move(strand)) {}
  std::shared_ptr<detail::PoolCore> core_;
  Executor strand_;
};

// Runs `fn` on any thread of the pool (calls may overlap and finish in any order).
template <class F>
Task<BlockingResult<std::invoke_result_t<F&>>> run_blocking(const WorkerPool& pool, F fn,
                                                            CancellationToken token = never_cancelled()) {
  return detail::run_blocking_on(pool.core(), pool.executor(), std::move(fn), std::move(token));
}

// Runs `fn` on the lane, after the calls made on it before.
template <class F>
Task<BlockingResult<std::invoke_result_t<F&>>> run_blocking(const SerialLane& lane, F fn,
                                                            CancellationToken token = never_cancelled()) {
  return detail::run_blocking_on(lane.core(), lane.executor(), std::move(fn), std::move(token));
}

// Blocking calls queued or running in this process and not yet handed back.
// The test clock's driver waits for them instead of moving virtual time on,
// as real time would not move much while a disk write runs.
std::size_t blocking_calls_in_flight();

// Joins the threads of pools whose last handle went on one of their own
// threads (such a thread cannot join itself): the program calls it before
// main returns, after its pools are gone.
void join_ended_pool_threads();

}  // namespace vhb::rt
