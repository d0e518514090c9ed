/*
 * Turns the result of waiting on one event, a token and an optional deadline into a single
 * outcome, and provides a wait that outlasts aborts of its caller, ending only once the event is
 * set.
 */
#include "rt/deadline.hpp"

#include <array>
#include <boost/asio/this_coro.hpp>

#include "rt/first_ready.hpp"

namespace vhb::rt::detail {

Task<RaceOutcome> race(Event& finished, const CancellationToken& token, std::optional<Instant> deadline) {
  const std::array<Watch, 1> sources{finished.watch()};
  auto waiting = first_ready(sources, token, deadline);
  const auto first = co_await std::move(waiting);
  if (first) co_return RaceOutcome::finished;
  co_return first.error() == DeadlineError::cancelled ? RaceOutcome::cancelled : RaceOutcome::timed_out;
}

// The caller's throw_if_cancelled setting is saved and restored; while it is off, co_await can
// still be used after an abort.
Task<void> wait_ended(Event& ended) {
  const bool throwing = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  while (!ended.is_set()) {
    try {
      co_await ended.wait();
    } catch (const boost::system::system_error&) {
      // A further abort of the caller: keep waiting, the child is still unwinding.
    }
  }
  co_await boost::asio::this_coro::throw_if_cancelled(throwing);
}

}  // namespace vhb::rt::detail
