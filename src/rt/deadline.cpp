#include "rt/deadline.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vhb::rt::detail {

namespace {
constexpr int kTieYields = 8;

struct TimerGuard {
  std::shared_ptr<ScheduledTimer> timer;
  ~TimerGuard() {
    if (timer) timer->cancel();
  }
};
}  // namespace

Task<RaceOutcome> race(Event& finished, const CancellationToken& token, std::optional<Instant> deadline) {
  // (co_await stays out of larger expressions: g++ 12 mishandles temporaries there.)
  auto ex = co_await boost::asio::this_coro::executor;
  auto timer_fired = std::make_shared<Event>();
  TimerGuard guard;
  if (deadline) guard.timer = clock().schedule(ex, *deadline, [timer_fired] { timer_fired->set(); });
  for (;;) {
    const std::array<Event*, 2> events{&finished, timer_fired.get()};
    co_await wait_any(events, token);
    if (token.is_cancelled()) co_return RaceOutcome::cancelled;
    if (finished.is_set()) co_return RaceOutcome::finished;
    if (deadline && clock().now() >= *deadline) {
      // The operation may have been woken at this same moment and merely not
      // run yet: let what is already queued run before calling it a time-out.
      for (int i = 0; i < kTieYields; ++i) {
        co_await boost::asio::post(ex, boost::asio::use_awaitable);
        if (token.is_cancelled()) co_return RaceOutcome::cancelled;
        if (finished.is_set()) co_return RaceOutcome::finished;
      }
      co_return RaceOutcome::timed_out;
    }
  }
}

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
