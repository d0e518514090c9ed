// The dispatcher of inbound feature streams as a node runs it, between two
// nodes over TCP on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "feature/feature_dispatch.hpp"
#include "feature/tests/dispatch_helpers.hpp"
#include "identity/device_id.hpp"
#include "node/tests/node_fixture.hpp"
#include "session/feature_stream.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"

namespace vhb::node::test {
namespace {

using feature::test::kBlockedText;
using feature::test::policy_disabling;
using feature::test::stream_texts;
using protocol::Capability;

// Empties the receiver and keeps only the refusals. Each call gives just what arrived since the
// last one, so callers have to add the results up.
std::vector<NodeEvent::FeatureRefused> refusals_in(rt::BroadcastReceiver<NodeEvent>& events) {
  std::vector<NodeEvent::FeatureRefused> found;
  for (auto& event : drain(events)) {
    if (auto* refused = std::get_if<NodeEvent::FeatureRefused>(&event.value)) found.push_back(*refused);
  }
  return found;
}

TEST_F(TwoNodes, APolicyDisabledKindGetsOneRejectionAndTheEnd) {
  // Only b's policy changes, so a can still connect and open the stream; the refusal comes from
  // the serving side.
  b.node->policy.replace(policy_disabling({Capability::Clipboard}));
  auto b_events = b.node->subscribe();
  auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Clipboard));
  ASSERT_TRUE(session) << session.error().display();
  auto seen = testing::block_on_real(ioc, [](session::Session s) -> rt::Task<std::vector<std::string>> {
    auto stream = co_await session::open_feature_stream(s, Capability::Clipboard);
    if (!stream) co_return std::vector<std::string>{"open: " + stream.error().display()};
    // A request that nobody on the other side reads.
    (void)co_await stream->send_empty(protocol::MessageType::Ack);
    co_return co_await stream_texts(*stream);
  }(*session));
  // The whole list is compared, so a second rejection or an answer to the unread Ack would fail
  // here.
  EXPECT_EQ(seen, (std::vector<std::string>{kBlockedText, "end"}));
  std::vector<NodeEvent::FeatureRefused> refused;
  // Collects inside the condition, because a drained event cannot be read again.
  testing::run_until_real(ioc, [&] {
    for (auto& r : refusals_in(b_events)) refused.push_back(r);
    return !refused.empty();
  });
  // Runs the loop for a full 50 ms more, so that a second refusal would have time to show up.
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(50));
  for (auto& r : refusals_in(b_events)) refused.push_back(r);
  EXPECT_EQ(
      refused,
      (std::vector<NodeEvent::FeatureRefused>{{a.info.device_id, "clipboard", "blocked by organisation policy"}}));
  // Refusing a stream ends that stream only; the session stays usable for others.
  EXPECT_FALSE(session->is_closed());
}

// Opens two streams of the same kind on one session and expects each to get its own complete
// refusal.
TEST_F(TwoNodes, TwoStreamsOfOneKindAreServedApart) {
  // A kind whose subsystem is left out of beta answers not_supported.
  b.node->features.handover.clipboard_checks.reset();
  auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Url));
  ASSERT_TRUE(session) << session.error().display();
  auto seen = testing::block_on_real(ioc, [](session::Session s) -> rt::Task<std::vector<std::string>> {
    auto first = co_await session::open_feature_stream(s, Capability::Url);
    auto second = co_await session::open_feature_stream(s, Capability::Url);
    if (!first || !second) co_return std::vector<std::string>{"open failed"};
    // The second is answered while the first is still open and unanswered by us.
    auto later = co_await stream_texts(*second);
    auto earlier = co_await stream_texts(*first);
    // The second stream's texts come first in the result. Both streams get the same texts, so the
    // expected list is one pair repeated.
    later.insert(later.end(), earlier.begin(), earlier.end());
    co_return later;
  }(*session));
  const std::string refused = "peer error NotSupported: url: not supported on this device";
  EXPECT_EQ(seen, (std::vector<std::string>{refused, "end", refused, "end"}));
}

}  // namespace
}  // namespace vhb::node::test
