// The road of a one-message request against a scripted peer over the
// in-memory connection: each way it can fail, with the text of each family.
#include <gtest/gtest.h>

#include "agent/road.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "protocol/error_payload.hpp"
#include "session/capabilities.hpp"
#include "session/session_handshake.hpp"
#include "session/tests/session_test_support.hpp"
#include "rt/sleep.hpp"
#include "testing/drive.hpp"

namespace vhb::agent {
namespace {

using protocol::Capability;
using protocol::MessageType;
using session::EmptyPayload;
using session::SessionStream;
namespace st = session::test;

// Two devices with a trusted session between them, made anew for each test. Bob's capabilities
// lack Url while Alice's are the defaults, so this one capability is missing from the session and
// the others can carry an exchange.
struct Road : st::SessionPairFixture {
  st::Device alice = st::make_device("alice");
  st::Device bob = st::make_device("bob", without_url());

  // Starts from the full local set and takes out one entry, so that a stream refused for Url
  // cannot be blamed on anything else. It is static because the initializer of bob calls it while
  // the fixture is still being built.
  static session::CapabilityRanges without_url() {
    auto ranges = session::local_capabilities();
    ranges.erase(Capability::Url);
    return ranges;
  }

  void SetUp() override { connect_trusted(alice, bob); }

  // Opens a clipboard stream, sends one message and waits for Ack while the
  // peer does what `script` says with its end of the stream.
  // With `rounds` 2 the same stream carries a second exchange after a good first one.
  RoadResult<EmptyPayload> exchange(std::function<rt::Task<void>(SessionStream&)> script, int rounds = 1) {
    // A stream that cannot be opened comes back as the result of the exchange, before any peer
    // task is started.
    auto opened = run(open_road_stream(*ours, Capability::Clipboard));
    if (!opened) return opened.error();
    // The session and the script are parameters, not captures: a coroutine copies its parameters
    // into its frame, while captures would go with the lambda object at the end of this statement.
    auto peer =
        rt::spawn(ex(), [](session::Session s, std::function<rt::Task<void>(SessionStream&)> script) -> rt::Task<void> {
          auto accepted = co_await s.accept_stream();
          if (!accepted) co_return;
          (void)co_await accepted->recv_envelope();
          // The script starts after the first request has been read, so it only has to answer. A
          // script that returns at once, as the silent one does, relies on the wait below to keep
          // the accepted stream alive until our side reaches its deadline.
          co_await script(*accepted);
          // Holds its end until the test is over.
          co_await rt::sleep_for(std::chrono::hours(1));
        }(*theirs, std::move(script)));
    // Shared with the coroutine below, which holds its own reference for as long as it runs.
    auto stream = std::make_shared<SessionStream>(std::move(*opened));
    auto result = run([](std::shared_ptr<SessionStream> s, int rounds) -> rt::Task<RoadResult<EmptyPayload>> {
      // Stops at the first failure, or with the answer of the last round. With rounds 2, a good
      // first answer is dropped and the second one is returned. The count must be at least 1,
      // since round starts there and is compared for equality.
      for (int round = 1;; ++round) {
        auto one = exchange_one<EmptyPayload>(*s, MessageType::Clipboard, EmptyPayload{}, MessageType::Ack);
        auto answer = co_await std::move(one);
        if (!answer || round == rounds) co_return answer;
      }
    }(stream, rounds));
    // The peer may still be in its long sleep, so it is ended here and does not linger into the
    // next case.
    peer.abort();
    return result;
  }
};

// What each family makes of one failure.
struct Texts {
  // In the cases below this family puts "session: " before the error, but leaves the policy
  // refusal without it.
  std::string node_level;
  // No prefix here, but two peer errors get wording of their own: Rejected becomes "declined on
  // the other device", and NotSupported becomes "not available on that device" followed by the
  // peer's message.
  std::string feature_service;
  // Puts "print: " before the plain error text and, unlike the feature services, does not reword
  // Rejected or NotSupported.
  std::string print;
};

void expect_texts(const RoadError& error, const Texts& texts) {
  EXPECT_EQ(node_level_text(error), texts.node_level);
  EXPECT_EQ(feature_service_text(error), texts.feature_service);
  EXPECT_EQ(print_text(error), texts.print);
}

// The message is taken by value and so lives in the coroutine frame. The stream is only referred
// to, which holds because the scripts await this task before they return.
rt::Task<void> send_error(SessionStream& s, protocol::ErrorCode code, std::string message) {
  const protocol::ErrorPayload payload{code, std::move(message)};  // not a temporary inside co_await (g++ 12)
  co_await s.send(MessageType::Error, payload);
}

TEST_F(Road, AnAckEndsTheExchange) {
  auto got = exchange([](SessionStream& s) -> rt::Task<void> { co_await s.send_empty(MessageType::Ack); });
  EXPECT_TRUE(got);
}

TEST_F(Road, ACapabilityTheSessionLacksOpensNoStream) {
  // No peer script is needed: the refusal comes from opening the stream, before any message is
  // sent.
  auto opened = run(open_road_stream(*ours, Capability::Url));
  ASSERT_FALSE(opened);
  expect_texts(opened.error(), {"session: url: not supported on this device", "url: not supported on this device",
                                "print: url: not supported on this device"});
}

TEST_F(Road, EveryWayTheAnswerGoesWrong) {
  struct Case {
    std::string name;
    std::function<rt::Task<void>(SessionStream&)> script;
    Texts texts;
    // Only the repeated id needs a second round, as an id can repeat only after it has been
    // accepted once.
    int rounds = 1;
  };
  const std::vector<Case> cases = {
      {"an unreadable Error payload",
       [](SessionStream& s) -> rt::Task<void> {
         // The envelope is well formed and its type is Error, but a bare string is no
         // ErrorPayload. The road still reports a peer error, with Internal as its code and a
         // fixed text in place of the message.
         const std::string garbage = "garbage";
         co_await s.send(MessageType::Error, garbage);
       },
       {"session: peer error Internal: unreadable error", "peer error Internal: unreadable error",
        "print: peer error Internal: unreadable error"}},
      {"declined",
       [](SessionStream& s) -> rt::Task<void> { co_await send_error(s, protocol::ErrorCode::Rejected, "no"); },
       {"session: peer error Rejected: no", "declined on the other device", "print: peer error Rejected: no"}},
      {"not supported there",
       [](SessionStream& s) -> rt::Task<void> {
         co_await send_error(s, protocol::ErrorCode::NotSupported, "no camera");
       },
       {"session: peer error NotSupported: no camera", "not available on that device: no camera",
        "print: peer error NotSupported: no camera"}},
      {"another type",
       [](SessionStream& s) -> rt::Task<void> { co_await s.send_empty(MessageType::Clipboard); },
       {"session: protocol: expected Ack, got Clipboard", "protocol: expected Ack, got Clipboard",
        "print: protocol: expected Ack, got Clipboard"}},
      {"a repeated message id",
       [](SessionStream& s) -> rt::Task<void> {
         // Round one accepts the Ack with id 1. The script then reads the second request and
         // answers with id 1 again, which must be refused although the type is the expected one.
         // The envelopes are built by hand so that the script can choose the id.
         const std::vector<std::uint8_t> null_payload{protocol::kEmptyPayload};
         auto first = st::envelope_of(s.writer(), MessageType::Ack, 1, null_payload);
         co_await st::send_raw_envelope(s.writer(), std::move(first));
         (void)co_await s.recv_envelope();
         auto again = st::envelope_of(s.writer(), MessageType::Ack, 1, null_payload);
         co_await st::send_raw_envelope(s.writer(), std::move(again));
       },
       {"session: replayed or reordered message id 1", "replayed or reordered message id 1",
        "print: replayed or reordered message id 1"},
       2},
      {"the stream ended early",
       [](SessionStream& s) -> rt::Task<void> { co_await s.finish(); },
       {"session: session closed: stream ended", "session closed: stream ended",
        "print: session closed: stream ended"}},
      {"silence until the deadline",
       [](SessionStream&) -> rt::Task<void> { co_return; },
       {"session: timed out waiting for Ack", "timed out waiting for Ack", "print: timed out waiting for Ack"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens a new stream on the same session, so a failure in one must leave the session
    // usable for the next.
    auto got = exchange(c.script, c.rounds);
    ASSERT_FALSE(got);
    expect_texts(got.error(), c.texts);
  }
}

TEST(RoadPolicy, ACapabilityTurnedOffDialsNothing) {
  boost::asio::io_context ioc;
  test::TestAgent a{"host"};
  node::test::TestNode peer{"peer"};
  // The peer is trusted and has an endpoint on record, though it is never started. That leaves the
  // policy as the reason for the refusal, which the text below confirms.
  a.node.seed_trust(peer.info, {transport::PeerEndpoint{}});
  ASSERT_EQ(a.start(ioc), std::nullopt);
  policy::Policy off;
  off.disabled_capabilities = {Capability::Url};
  a.agent->node->policy.replace(off);
  auto connected = testing::block_on_real(ioc, connect_for(a.agent->node, peer.info.device_id, Capability::Url));
  ASSERT_FALSE(connected);
  // All three families give the same sentence without a prefix, since the refusal is a policy
  // matter and not an error of a session.
  expect_texts(connected.error(),
               {"url is turned off by your organisation's policy", "url is turned off by your organisation's policy",
                "url is turned off by your organisation's policy"});
  EXPECT_TRUE(a.agent->node->connections->session(peer.info.device_id) == std::nullopt);
  a.stop(ioc);
}

}  // namespace
}  // namespace vhb::agent
