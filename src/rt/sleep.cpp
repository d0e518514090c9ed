#include "rt/sleep.hpp"

#include <boost/asio/this_coro.hpp>

namespace vhb::rt {

Task<WaitStatus> sleep_until(Instant when, const CancellationToken& token) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
    std::weak_ptr<Waiter> weak = w;
    auto timer = clock().schedule(ex, when, [weak] {
      if (auto w = weak.lock()) w->wake();
    });
    // A cancelled sleep must not leave its timer holding the context open.
    w->on_abandon([timer] { timer->cancel(); });
  });
}

Task<WaitStatus> sleep_for(Duration d, const CancellationToken& token) {
  co_return co_await sleep_until(clock().now() + d, token);
}

}  // namespace vhb::rt
