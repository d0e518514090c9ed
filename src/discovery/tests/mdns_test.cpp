/*
 * Runs mdns_event_loop as a task on an io_context, feeds it browse events through a channel and
 * watches which peers appear in Discovery. A resolved service becomes a peer, a removal does not
 * take it away, and the task ends on cancellation or when the sender is dropped. The last test
 * calls the responder directly, without the loop, to check its limits and its shutdown.
 */
#include "discovery/mdns.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "discovery/tests/fixtures.hpp"
#include "testing/drive.hpp"

namespace vhb::discovery {
namespace {

using test::ip;

std::vector<TxtEntry> txt_of(const BeaconRecord& r) {
  std::vector<TxtEntry> out;
  for (const auto& [k, v] : mdns_txt_entries(r)) out.push_back({k, v});
  return out;
}

// The responder is real (it serves no interface here: the test namespace has
// loopback alone); the browse events are fed by hand.
class MdnsEventLoop : public ::testing::Test {
 protected:
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  boost::asio::io_context ioc;
  Discovery discovery{test::device_id(0)};

  // Returns null after a recorded failure, so tests assert on the pointer before they move it into
  // the loop.
  std::unique_ptr<MdnsResponder> responder() {
    auto r = MdnsResponder::create();
    EXPECT_TRUE(r) << r.error().display();
    return r ? std::move(*r) : nullptr;
  }
  bool run(const std::function<bool()>& done) {
    return testing::run_until(ioc, clock, done, std::chrono::minutes(1), std::chrono::milliseconds(10));
  }
};

TEST_F(MdnsEventLoop, ResolvedInstancesBecomeSightingsAndRemovalsWaitForPruning) {
  auto r = responder();
  ASSERT_TRUE(r);
  // Room for 16 events lets offer accept all four before the task has run.
  auto [tx, rx] = rt::channel<BrowseEvent>(16);
  auto task = rt::spawn(ioc.get_executor(),
                        mdns_event_loop(std::move(r), std::move(rx), discovery.weak(), discovery.cancellation_token()));
  const auto peer = test::record(1);
  ASSERT_TRUE(tx.offer(BrowseEvent{BrowseEvent::ServiceFound{"X"}}));
  ASSERT_TRUE(tx.offer(BrowseEvent{BrowseEvent::ServiceResolved{{"X", txt_of(peer), {ip("10.0.0.5")}}}}));
  ASSERT_TRUE(tx.offer(BrowseEvent{BrowseEvent::ServiceRemoved{"X"}}));
  ASSERT_TRUE(tx.offer(BrowseEvent{BrowseEvent::SearchStopped{}}));
  ASSERT_TRUE(run([&] { return !discovery.peers().empty(); }));
  // A stopped io_context runs nothing until it is restarted; without this, poll could return with
  // events still unread.
  ioc.restart();
  ioc.poll();  // the removal and the rest are read too
  const auto peers = discovery.peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].info, peer);
  EXPECT_EQ(peers[0].source, DiscoverySource::Mdns);
  EXPECT_EQ(peers[0].endpoints.size(), 2u);

  discovery.cancellation_token().cancel();
  ASSERT_TRUE(run([&] { return task.is_finished(); }));
  // The finished task has given up its receiver, which the sender sees as a closed channel.
  EXPECT_TRUE(tx.is_closed());
}

TEST_F(MdnsEventLoop, EndsWhenTheStreamEnds) {
  auto r = responder();
  ASSERT_TRUE(r);
  auto [tx, rx] = rt::channel<BrowseEvent>(16);
  auto task = rt::spawn(ioc.get_executor(),
                        mdns_event_loop(std::move(r), std::move(rx), discovery.weak(), discovery.cancellation_token()));
  // Drops the only sender. The loop must end by itself and leave the discovery token uncancelled.
  tx.reset();
  ASSERT_TRUE(run([&] { return task.is_finished(); }));
  EXPECT_FALSE(discovery.cancellation_token().is_cancelled());
}

TEST_F(MdnsEventLoop, TheResponderRegistersAndBrowsesOnce) {
  auto r = responder();
  ASSERT_TRUE(r);
  auto description = describe_own_service(test::record(0));
  ASSERT_TRUE(description);
  ASSERT_TRUE(r->register_service(*description));
  // A responder takes one registration and one browse; a repeat fails, even with the same
  // description.
  auto again = r->register_service(*description);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), MdnsError::Kind::register_service);
  auto stream = r->browse(kMdnsServiceType);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(r->browse(kMdnsServiceType));
  ASSERT_TRUE(r->shutdown());
  // Shut down, the stream ends and nothing more is accepted.
  auto end = stream->take();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), rt::ChannelError::closed);
  EXPECT_FALSE(r->browse(kMdnsServiceType));
}

}  // namespace
}  // namespace vhb::discovery
