#include "rt/first_ready.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "rt/event.hpp"

namespace vhb::rt {

namespace {

// Turns of the executor a deadline waits for what was woken with it.
constexpr int kTieYields = 8;

struct TimerGuard {
  std::shared_ptr<ScheduledTimer> timer;
  ~TimerGuard() {
    if (timer) timer->cancel();
  }
};

std::optional<std::size_t> first_of(std::span<const Watch> sources) {
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].ready()) return i;
  return std::nullopt;
}

}  // namespace

Task<boost::system::result<std::size_t, DeadlineError>> first_ready(std::span<const Watch> sources,
                                                                    const CancellationToken& token,
                                                                    std::optional<Instant> deadline) {
  using R = boost::system::result<std::size_t, DeadlineError>;
  // (co_await stays out of larger expressions: g++ 12 mishandles temporaries there.)
  auto ex = co_await boost::asio::this_coro::executor;
  std::shared_ptr<Event> timer_fired;
  TimerGuard guard;
  if (deadline) {
    timer_fired = std::make_shared<Event>();
    guard.timer = clock().schedule(ex, *deadline, [timer_fired] { timer_fired->set(); });
  }
  const Watch timer = timer_fired ? timer_fired->watch() : Watch();
  for (;;) {
    if (token.is_cancelled()) co_return R(boost::system::in_place_error, DeadlineError::cancelled);
    if (auto i = first_of(sources)) co_return *i;
    if (timer.ready()) {
      // A source may have been made ready at this same moment and its
      // waker merely not run yet: let what is queued run before calling it
      // a time-out.
      for (int i = 0; i < kTieYields; ++i) {
        co_await boost::asio::post(ex, boost::asio::use_awaitable);
        if (token.is_cancelled()) co_return R(boost::system::in_place_error, DeadlineError::cancelled);
        if (auto first = first_of(sources)) co_return *first;
      }
      co_return R(boost::system::in_place_error, DeadlineError::timed_out);
    }
    // Every source's check and registration happen under its own lock, so
    // one made ready after its check wakes us. The token is looked at above.
    auto parking = park(token, [&](const std::shared_ptr<Waiter>& w) {
      if (timer.arm(w)) {
        w->wake();
        return;
      }
      for (const auto& source : sources) {
        if (source.arm(w)) {
          w->wake();
          return;
        }
      }
    });
    (void)co_await std::move(parking);
  }
}

}  // namespace vhb::rt
