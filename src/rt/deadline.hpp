#pragma once
// Racing an operation against a cancellation token and a deadline. When one of
// them decides, the others are dropped: an unfinished operation is aborted and
// awaited until it has unwound, so it never outlives what it borrowed.
#include <boost/asio/this_coro.hpp>
#include <optional>

#include "rt/clock.hpp"
#include "rt/spawn.hpp"

namespace vhb::rt {

enum class DeadlineError : std::uint8_t { cancelled, timed_out };

namespace detail {

enum class RaceOutcome : std::uint8_t { finished, cancelled, timed_out };

// Waits for `finished`, the token or the deadline. At every wake-up it looks
// first at the token, then at the operation, then at the deadline, so
// cancellation beats a result of the same moment and a result beats the deadline.
Task<RaceOutcome> race(Event& finished, const CancellationToken& token, std::optional<Instant> deadline);

// Waits until `ended` is set, even while the calling task is being aborted.
Task<void> wait_ended(Event& ended);

template <class T>
Task<boost::system::result<T, DeadlineError>> run_raced(const CancellationToken& token, std::optional<Instant> deadline,
                                                        Task<T> op) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto handle = spawn(std::move(ex), std::move(op), false);
  std::optional<RaceOutcome> outcome;
  std::exception_ptr aborted;
  try {
    outcome = co_await race(handle.done_event(), token, deadline);
  } catch (...) {
    aborted = std::current_exception();
  }
  if (outcome != RaceOutcome::finished) handle.abort();
  // Asio refuses every co_await of a task that is being aborted (the flag is
  // the whole task's), which would skip this wait and leave the operation
  // running on what it borrowed: lift the refusal around it.
  const bool throwing = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  co_await wait_ended(handle.done_event());
  co_await boost::asio::this_coro::throw_if_cancelled(throwing);
  if (aborted) std::rethrow_exception(aborted);
  using R = boost::system::result<T, DeadlineError>;
  if (*outcome == RaceOutcome::cancelled) co_return R(boost::system::in_place_error, DeadlineError::cancelled);
  if (*outcome == RaceOutcome::timed_out) co_return R(boost::system::in_place_error, DeadlineError::timed_out);
  auto joined = co_await handle.join();
  if (!joined) {
    // The operation threw (or was aborted from elsewhere): its caller sees the same.
    if (auto e = handle.exception()) std::rethrow_exception(e);
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  if constexpr (std::is_void_v<T>) {
    co_return R();
  } else {
    co_return R(boost::system::in_place_value, std::move(*joined));
  }
}

}  // namespace detail

// The deadline is taken when the call starts.
template <class T>
Task<boost::system::result<T, DeadlineError>> with_deadline(const CancellationToken& token, Duration d, Task<T> op) {
  const Instant deadline = clock().now() + d;
  co_return co_await detail::run_raced(token, std::optional<Instant>(deadline), std::move(op));
}

template <class T>
Task<boost::system::result<T, DeadlineError>> with_cancel(const CancellationToken& token, Task<T> op) {
  co_return co_await detail::run_raced(token, std::nullopt, std::move(op));
}

}  // namespace vhb::rt
