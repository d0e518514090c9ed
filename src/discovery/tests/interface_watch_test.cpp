// The interface watch in a network namespace of its own, under the test
// clock: an address that comes or goes is in the reading it publishes once
// the change has settled, and between changes it keeps no timer.
#include "discovery/interface_watch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>
#include <mutex>

#include "rt/spawn.hpp"
#include "testing/netns.hpp"

namespace vhb::discovery {
namespace {

using namespace std::chrono_literals;

bool has_address(const InterfaceList& list, std::array<std::uint8_t, 4> address) {
  for (const auto& i : *list)
    if (i.address == platform::IpAddressBytes::v4(address) && i.up) return true;
  return false;
}

// A watch on a network thread of its own inside `ns`; its published
// readings are kept for the test.
class WatchHost {
 public:
  explicit WatchHost(const testing::NetworkNamespace& ns) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = ns.thread([this, &ready] {
      auto guard = boost::asio::make_work_guard(ioc_);
      watch_ = InterfaceWatch::start(ioc_.get_executor(), token_);
      rt::spawn(ioc_.get_executor(), keep(watch_->subscribe()));
      ready.set_value();
      ioc_.run();
    });
    started.wait();
  }
  ~WatchHost() {
    token_.cancel();
    boost::asio::post(ioc_, [this] { ioc_.stop(); });
    thread_.join();
  }

  InterfaceWatch& watch() { return *watch_; }
  std::vector<InterfaceList> published() {
    std::lock_guard lock(mutex_);
    return published_;
  }

 private:
  rt::Task<void> keep(rt::BroadcastReceiver<InterfaceList> changes) {
    for (;;) {
      auto next = co_await changes.recv(token_);
      if (!next) co_return;
      std::lock_guard lock(mutex_);
      published_.push_back(*next);
    }
  }

  rt::CancellationToken token_;
  boost::asio::io_context ioc_;
  std::shared_ptr<InterfaceWatch> watch_;
  std::mutex mutex_;
  std::vector<InterfaceList> published_;
  std::thread thread_;
};

TEST(InterfaceWatch, FollowsAddressesAsTheyComeAndGoWithNoTimerBetween) {
  std::unique_ptr<testing::NetworkNamespace> ns;
  try {
    ns = std::make_unique<testing::NetworkNamespace>("watch");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no network namespace here: " << e.what();
  }
  rt::TestClock clock;
  rt::ScopedClock scoped(clock);
  WatchHost host(*ns);
  // The first reading is there at once: loopback alone.
  EXPECT_TRUE(has_address(host.watch().current(), {127, 0, 0, 1}));
  EXPECT_TRUE(host.published().empty());
  EXPECT_EQ(clock.pending(), 0u);

  // Each change settles before the interfaces are read again.
  auto settled = [&](const std::function<bool(const InterfaceList&)>& wanted) {
    for (int round = 0; round < 100; ++round) {
      if (wanted(host.watch().current())) return true;
      if (!testing::poll_until([&] { return clock.pending() > 0 || wanted(host.watch().current()); }, 5s)) return false;
      clock.advance(kInterfaceSettle);
    }
    return false;
  };
  ns->ip({"link", "add", "vhbw0", "type", "veth", "peer", "name", "vhbw1"});
  ns->ip({"link", "set", "vhbw1", "up"});
  ns->ip({"addr", "add", "10.61.0.1/24", "dev", "vhbw0"});
  ns->ip({"link", "set", "vhbw0", "up"});
  ASSERT_TRUE(settled([](const InterfaceList& l) { return has_address(l, {10, 61, 0, 1}); }));
  // The reading is published after it is current, through the watch's
  // channel to its subscriber: a turn of the watch's thread later.
  auto last_published = [&](const std::function<bool(const InterfaceList&)>& wanted) {
    return testing::poll_until(
        [&] {
          const auto published = host.published();
          return !published.empty() && wanted(published.back());
        },
        5s);
  };
  EXPECT_TRUE(last_published([](const InterfaceList& l) { return has_address(l, {10, 61, 0, 1}); }));

  ns->ip({"addr", "del", "10.61.0.1/24", "dev", "vhbw0"});
  ASSERT_TRUE(settled([](const InterfaceList& l) { return !has_address(l, {10, 61, 0, 1}); }));
  EXPECT_TRUE(last_published([](const InterfaceList& l) {
    return !has_address(l, {10, 61, 0, 1}) && has_address(l, {127, 0, 0, 1});
  }));
  // Quiet again: nothing waits on the clock.
  ASSERT_TRUE(testing::poll_until([&] { return clock.pending() == 0; }, 5s));
}

}  // namespace
}  // namespace vhb::discovery
