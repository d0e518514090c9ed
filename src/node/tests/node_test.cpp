// Two nodes in one process over TCP on loopback, each with the other in its
// trust file before start.
#include <gtest/gtest.h>

#include <algorithm>

#include "identity/device_id.hpp"
#include "node/tests/node_fixture.hpp"
#include "session/feature_stream.hpp"
#include "session/payloads.hpp"
#include "testing/drive.hpp"

namespace vhb::node::test {
namespace {

using protocol::Capability;

std::string id_text(const identity::DeviceInfo& info) { return identity::encode_device_id(info.device_id); }

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(TwoNodes, ConnectForFeatureGivesOneSessionOnBothSidesAndReportsIt) {
  auto a_events = a.node->subscribe();
  auto b_events = b.node->subscribe();

  auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Clipboard));
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->peer().device_id, b.info.device_id);
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return b.node->connections->session(a.info.device_id).has_value(); }));

  std::vector<std::string> seen_by_a;
  std::vector<std::string> seen_by_b;
  const std::string a_up = R"({"device":")" + id_text(b.info) + R"(","event":"session_up","transport":"tcp"})";
  const std::string b_up = R"({"device":")" + id_text(a.info) + R"(","event":"session_up","transport":"tcp"})";
  ASSERT_TRUE(testing::run_until_real(ioc, [&] {
    for (auto& t : event_texts(drain(a_events))) seen_by_a.push_back(t);
    for (auto& t : event_texts(drain(b_events))) seen_by_b.push_back(t);
    return contains(seen_by_a, a_up) && contains(seen_by_b, b_up);
  }));
  for (const char* state : {"CONNECTING", "AUTHENTICATING", "CONNECTED"}) {
    EXPECT_TRUE(contains(
        seen_by_a, R"({"device":")" + id_text(b.info) + R"(","event":"device_state","state":")" + state + R"("})"))
        << state;
  }
  EXPECT_TRUE(
      contains(seen_by_b, R"({"device":")" + id_text(a.info) + R"(","event":"device_state","state":"CONNECTED"})"));

  // A live session is the answer, with no dial and no state change.
  auto again = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Url));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->same_as(*session));
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(drain(a_events).empty());
}

TEST_F(TwoNodes, InboundFeatureStreamsAreAnsweredNotSupported) {
  // A kind whose subsystem is left out of beta answers not_supported.
  b.node->features.handover.clipboard_checks.reset();
  auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Clipboard));
  ASSERT_TRUE(session) << session.error().display();
  auto answer = testing::block_on_real(ioc, [](session::Session s) -> rt::Task<std::string> {
    auto stream = co_await session::open_feature_stream(s, Capability::Clipboard);
    if (!stream) co_return "open: " + stream.error().display();
    auto reply = co_await stream->recv<session::EmptyPayload>(protocol::MessageType::Ack);
    co_return reply ? std::string("acknowledged") : reply.error().display();
  }(*session));
  EXPECT_EQ(answer, "peer error NotSupported: clipboard: not supported on this device");
  EXPECT_FALSE(session->is_closed());
}

TEST_F(TwoNodes, ShutdownEndsThePeersSessionWithTheReason) {
  auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Clipboard));
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return b.node->connections->session(a.info.device_id).has_value(); }));
  auto b_events = b.node->subscribe();

  testing::block_on_real(ioc, shutdown_node(*a.node));
  const std::string down =
      R"({"device":")" + id_text(a.info) + R"(","event":"session_down","reason":"peer closed: shutting down"})";
  std::vector<std::string> seen;
  ASSERT_TRUE(testing::run_until_real(ioc, [&] {
    for (auto& t : event_texts(drain(b_events))) seen.push_back(t);
    return contains(seen, down);
  })) << ::testing::PrintToString(seen);
  EXPECT_FALSE(b.node->connections->session(a.info.device_id).has_value());
  EXPECT_TRUE(a.node->cancel.is_cancelled());
  a.node.reset();
}

TEST_F(TwoNodes, UntrustedDeviceIsRefusedAfterOnePass) {
  TestNode stranger{"gamma"};
  auto result = testing::block_on_real(ioc, a.node->connect_for_feature(stranger.info.device_id, Capability::Url));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "connection: device " + id_text(stranger.info) + " is not trusted \xE2\x80\x94 pair it first");
}

}  // namespace
}  // namespace vhb::node::test
