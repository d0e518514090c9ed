// The dispatcher of inbound feature streams, between two nodes over TCP on
// loopback, and with streams handed to it over an in-memory pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "identity/device_id.hpp"
#include "node/feature_dispatch.hpp"
#include "node/tests/node_fixture.hpp"
#include "session/feature_stream.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"

namespace vhb::node::test {
namespace {

using protocol::Capability;

// What the opener of a stream receives, one text per message, until the end
// ("end") or a failure ("failed").
rt::Task<std::vector<std::string>> stream_texts(session::SessionStream& stream) {
  std::vector<std::string> seen;
  // The cap of eight keeps the helper finite against a stream that goes on sending. A test
  // compares the whole vector, so one message too many shows up as an extra text.
  for (int i = 0; i < 8; ++i) {
    auto next = co_await stream.recv_envelope();
    if (next && !*next) {
      seen.push_back("end");
      break;
    }
    // A peer error is recorded without leaving the loop, because the tests also check what follows
    // it: a refused stream gives the refusal text and then "end". Another kind of error stops the
    // loop at once.
    if (next) {
      seen.push_back("message");
    } else if (next.error().kind() == session::SessionError::Kind::PeerError) {
      seen.push_back(next.error().display());
    } else {
      seen.push_back("failed");
      break;
    }
  }
  co_return seen;
}

std::vector<NodeEvent::FeatureRefused> refusals_in(rt::BroadcastReceiver<NodeEvent>& events) {
  std::vector<NodeEvent::FeatureRefused> found;
  for (auto& event : drain(events)) {
    if (auto* refused = std::get_if<NodeEvent::FeatureRefused>(&event.value)) found.push_back(*refused);
  }
  return found;
}

// The rest of the policy keeps its default values, so a test that uses this changes nothing but
// the disabled kinds. An empty list gives back a policy that disables none.
policy::Policy policy_disabling(std::vector<Capability> kinds) {
  policy::Policy p;
  p.disabled_capabilities = std::move(kinds);
  return p;
}

// This is the text the opener gets to see. The event published on the refusing device carries a
// different, shorter reason, "blocked by organisation policy", so the tests check the two
// separately.
const std::string kBlockedText = "peer error Rejected: blocked by the organisation's policy on that device";

TEST_F(TwoNodes, APolicyDisabledKindGetsOneRejectionAndTheEnd) {
  // Only b gets the policy. The session from a is still expected to connect, since the refusal
  // belongs to the single stream and not to the connection.
  b.node->policy.replace(policy_disabling({Capability::Clipboard}));
  // Subscribing comes before the stream is opened, so that the refusal cannot be published before
  // there is a receiver for it.
  auto b_events = b.node->subscribe();
  auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Clipboard));
  ASSERT_TRUE(session) << session.error().display();
  // The lambda captures nothing and takes the session as a parameter: parameters are kept in the
  // coroutine's own frame, whereas captures live only as long as the lambda object.
  auto seen = testing::block_on_real(ioc, [](session::Session s) -> rt::Task<std::vector<std::string>> {
    auto stream = co_await session::open_feature_stream(s, Capability::Clipboard);
    if (!stream) co_return std::vector<std::string>{"open: " + stream.error().display()};
    // A request that nobody on the other side reads.
    (void)co_await stream->send_empty(protocol::MessageType::Ack);
    co_return co_await stream_texts(*stream);
  }(*session));
  EXPECT_EQ(seen, (std::vector<std::string>{kBlockedText, "end"}));
  std::vector<NodeEvent::FeatureRefused> refused;
  // That a has seen the rejection does not tell whether b has published its event yet, so the loop
  // runs until one arrives. Each poll adds to the vector, so that nothing taken from the receiver
  // is lost.
  testing::run_until_real(ioc, [&] {
    for (auto& r : refusals_in(b_events)) refused.push_back(r);
    return !refused.empty();
  });
  // The predicate stays false, so the loop runs for the full 50 ms. A second refusal would turn up
  // in that time and make the vector below longer than the one expected entry.
  testing::run_until_real(ioc, [] { return false; }, std::chrono::milliseconds(50));
  for (auto& r : refusals_in(b_events)) refused.push_back(r);
  EXPECT_EQ(refused, (std::vector<NodeEvent::FeatureRefused>{
                         {a.info.device_id, "clipboard", "blocked by organisation policy"}}));
  EXPECT_FALSE(session->is_closed());
}

// Streams handed to the dispatcher over an in-memory pipe, within the real
// session between the two nodes: the peer's identity is the session's.
class DispatchedStreams : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so this one has to stop
    // by itself before it uses nodes that may not be there.
    if (HasFatalFailure()) return;
    auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Clipboard));
    ASSERT_TRUE(session) << session.error().display();
    // The connect call finishes on a's side. b enters the session among its connections in its own
    // time, and taking it before that would dereference an empty optional.
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return b.node->connections->session(a.info.device_id).has_value(); }));
    b_session = *b.node->connections->session(a.info.device_id);
    // One recorder is set for all kinds, so the kind in a record comes from the call and not from
    // which handler ran. It captures the fixture, which therefore has to outlive every served
    // stream.
    handlers.fill([this](FeatureCall& call) -> rt::Task<void> {
      // Reads what the opener sent first: the dispatcher must have left it.
      auto request = co_await call.stream.recv_envelope();
      const bool intact = request && *request && (*request)->ty == protocol::MessageType::Ack;
      served.push_back({call.kind, call.from, call.peer.device_id, intact});
    });
  }

  // The sender's id is kept twice, as the call states it and as the call's peer record holds it,
  // so that a test can check both against a's id.
  struct Served {
    Capability kind;
    identity::DeviceId from;
    identity::DeviceId peer;
    bool request_intact;
  };

  std::optional<session::Session> b_session;
  FeatureHandlers handlers;
  std::vector<Served> served;
};

TEST_F(DispatchedStreams, AnUnknownKindGetsNoReplyAndOneRefusal) {
  auto b_events = b.node->subscribe();
  auto pair = session::test::stream_pair(1 << 20, 200);
  testing::block_on_real(ioc, serve_feature_stream(b.node, *b_session, std::move(pair.b), handlers));
  // "failed" stands for an error that is not a peer error: the opener is sent no reason and no
  // orderly end either. Compare a disabled kind, which gives the refusal text and then "end".
  EXPECT_EQ(testing::block_on_real(ioc, stream_texts(pair.a)), std::vector<std::string>{"failed"});
  EXPECT_TRUE(served.empty());
  EXPECT_EQ(refusals_in(b_events), (std::vector<NodeEvent::FeatureRefused>{
                                    {a.info.device_id, "None", "not implemented on this device"}}));
}

TEST_F(DispatchedStreams, EachKindReachesItsHandlerUnlessThePolicyDisablesIt) {
  const struct {
    const char* name;
    std::vector<Capability> disabled;
  } cases[] = {{"nothing disabled", {}}, {"clipboard and print disabled", {Capability::Clipboard, Capability::Print}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.node->policy.replace(policy_disabling(c.disabled));
    // The loop takes the kinds from the protocol's own list, so a kind added there is tested here
    // without a change to this file.
    for (const auto kind : protocol::all_capabilities()) {
      SCOPED_TRACE(std::string(codec::wire_name(kind)));
      const bool disabled = std::find(c.disabled.begin(), c.disabled.end(), kind) != c.disabled.end();
      // Each kind gets a new receiver and an empty record, so a refusal or a call from the round
      // before cannot be counted for this one.
      auto b_events = b.node->subscribe();
      served.clear();
      auto pair = session::test::stream_pair(1 << 20, static_cast<std::uint8_t>(kind));
      (void)testing::block_on_real(ioc, pair.a.send_empty(protocol::MessageType::Ack));
      // The request already waits in the pipe when the dispatcher starts. When this call returns
      // the stream has been dealt with, so the checks below need no waiting.
      testing::block_on_real(ioc, serve_feature_stream(b.node, *b_session, std::move(pair.b), handlers));
      if (disabled) {
        EXPECT_TRUE(served.empty());
        EXPECT_EQ(testing::block_on_real(ioc, stream_texts(pair.a)), (std::vector<std::string>{kBlockedText, "end"}));
        EXPECT_EQ(refusals_in(b_events), (std::vector<NodeEvent::FeatureRefused>{
                                          {a.info.device_id, std::string(codec::wire_name(kind)),
                                           "blocked by organisation policy"}}));
      } else {
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0].kind, kind);
        EXPECT_EQ(served[0].from, a.info.device_id);
        EXPECT_EQ(served[0].peer, a.info.device_id);
        EXPECT_TRUE(served[0].request_intact);
        EXPECT_TRUE(refusals_in(b_events).empty());
      }
    }
  }
}

TEST_F(DispatchedStreams, APolicyRefusalIsPublishedAfterThePeerHasGone) {
  b.node->policy.replace(policy_disabling({Capability::Clipboard}));
  auto b_events = b.node->subscribe();
  auto pair = session::test::stream_pair(1 << 20, static_cast<std::uint8_t>(Capability::Clipboard));
  { auto gone = std::move(pair.a); }
  // The opener's end was destroyed before the dispatcher ran, so the rejection has nobody to
  // reach. The call must still return, and the local event must not depend on delivery.
  testing::block_on_real(ioc, serve_feature_stream(b.node, *b_session, std::move(pair.b), handlers));
  EXPECT_TRUE(served.empty());
  EXPECT_EQ(refusals_in(b_events), (std::vector<NodeEvent::FeatureRefused>{
                                    {a.info.device_id, "clipboard", "blocked by organisation policy"}}));
}

TEST_F(TwoNodes, TwoStreamsOfOneKindAreServedApart) {
  // A kind whose subsystem is left out of beta answers not_supported.
  b.node->handover.clipboard_checks.reset();
  auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Url));
  ASSERT_TRUE(session) << session.error().display();
  auto seen = testing::block_on_real(ioc, [](session::Session s) -> rt::Task<std::vector<std::string>> {
    auto first = co_await session::open_feature_stream(s, Capability::Url);
    auto second = co_await session::open_feature_stream(s, Capability::Url);
    if (!first || !second) co_return std::vector<std::string>{"open failed"};
    // The second is answered while the first is still open and unanswered by us.
    auto later = co_await stream_texts(*second);
    // The first stream is read only after the second has been read to its end. If streams of one
    // kind were served one after the other, the read above could wait on this one.
    auto earlier = co_await stream_texts(*first);
    later.insert(later.end(), earlier.begin(), earlier.end());
    co_return later;
  }(*session));
  const std::string refused = "peer error NotSupported: url: not supported on this device";
  EXPECT_EQ(seen, (std::vector<std::string>{refused, "end", refused, "end"}));
}

}  // namespace
}  // namespace vhb::node::test
