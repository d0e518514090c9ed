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
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "rt/cancellation.hpp"
#include "rt/task.hpp"

namespace vhb::rt {

enum class BlockingError : std::uint8_t { cancelled, stopped };

template <class T>
using BlockingResult = boost::system::result<T, BlockingError>;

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
Task<BlockingStatus> await_blocking(std::shared_ptr<PoolCore> core, Executor target,
                                    std::shared_ptr<BlockingCall> call, CancellationToken token);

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
  explicit WorkerPool(std::size_t threads);

  // A new lane on this pool: its calls run one after another, each after
  // the calls made on the lane before it.
  SerialLane lane() const;

  // Waits until every call queued so far has run, then stops the threads;
  // later calls fail with `stopped`. Idempotent. On one of the pool's own
  // threads it only refuses further calls (a thread cannot wait for itself).
  void join() const;
  bool joined() const;

  const std::shared_ptr<detail::PoolCore>& core() const { return core_; }
  // The pool's executor, for calls in no particular order.
  Executor executor() const;

 private:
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

}  // namespace vhb::rt
