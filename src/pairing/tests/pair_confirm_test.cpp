// The confirmation over two sealed streams joined in memory, under the test
// clock: one side runs pair_confirm, the other is played by the test.
#include <gtest/gtest.h>

#include <functional>

#include "codec/api.hpp"
#include "pairing/pair_confirm.hpp"
#include "pairing/pairing_messages.hpp"
#include "pairing/tests/pairing_test_support.hpp"
#include "protocol/error_payload.hpp"
#include "rt/sleep.hpp"

namespace vhb::pairing {
namespace {

using protocol::MessageType;
using std::chrono::seconds;
using transport::PeerEndpoint;
using Bytes = std::vector<std::uint8_t>;
using ConfirmResult = PairingResult<std::vector<PeerEndpoint>>;
using Peer = std::function<rt::Task<void>(session::SessionStream&)>;

// The two lists differ in kind, address and port, so a result that mixed up the sides could not
// pass.
const std::vector<PeerEndpoint> kMine = {test::tcp_endpoint({10, 0, 0, 1}, 47822)};
const std::vector<PeerEndpoint> kTheirs = {test::quic_endpoint({10, 0, 0, 2}, 47821)};

// Holds one pair of joined streams, `a` for pair_confirm and `b` for the played peer. run_confirm
// fills `result` and `finished_at`, which the tests read afterwards; a test that calls it more
// than once has to renew the streams and clear the result in between.
struct ConfirmTest : ::testing::Test, test::ClockFixture {
  test::Device local = test::make_device("local");
  test::Device peer = test::make_device("peer");
  session::SessionId id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  test::StreamPair streams = test::sealed_stream_pair(id);
  std::optional<ConfirmResult> result;
  rt::Instant finished_at;

  // pair_confirm on one end with `prompt`, the peer's part on the other.
  void run_confirm(std::shared_ptr<PairingPrompt> prompt, Peer peer_part) {
    auto local_side = [&]() -> rt::Task<void> {
      // The text and the span are locals of the coroutine, so they stay alive in its frame while
      // pair_confirm is suspended.
      const std::string sas = "042 917";
      const std::span<const PeerEndpoint> mine(kMine);
      auto confirming = pair_confirm(streams.a, peer.info(), sas, prompt, mine);
      auto confirmed = co_await std::move(confirming);
      result = std::move(confirmed);
      // Taken as soon as pair_confirm is done and not when the peer's part ends, so the time tests
      // measure the confirmation alone.
      finished_at = clock.now();
    };
    auto peer_side = [&]() -> rt::Task<void> { co_await peer_part(streams.b); };
    auto l = rt::spawn(ioc.get_executor(), local_side());
    auto p = rt::spawn(ioc.get_executor(), peer_side());
    // Both coroutines refer to variables of this function, so it has to wait for the two of them
    // before it returns.
    ASSERT_TRUE(vhb::testing::run_until(ioc, clock, [&] { return l.is_finished() && p.is_finished(); }));
  }

  // The peer's record, as it reads it.
  static rt::Task<session::SessionResult<PairConfirmPayload>> receive(session::SessionStream& s) {
    // Gives the error instead of asserting, because some tests expect the read to fail.
    auto got = co_await s.recv<PairConfirmPayload>(MessageType::PairConfirm);
    co_return got;
  }
  static rt::Task<void> send(session::SessionStream& s, PairConfirmPayload p) {
    (void)co_await s.send(MessageType::PairConfirm, p);
  }
  // Takes bytes already encoded, and any message type, so a test can send records that the typed
  // send would not produce.
  static rt::Task<void> send_raw(session::SessionStream& s, MessageType ty, Bytes payload) {
    (void)co_await s.writer().send_payload(ty, std::move(payload));
  }
};

// The peer sends before it reads, so neither side depends on the other's record to go first.
TEST_F(ConfirmTest, BothAcceptAndEachGetsTheOthersEndpoints) {
  auto prompt = std::make_shared<test::RecordingPrompt>(true);
  std::optional<session::SessionResult<PairConfirmPayload>> seen;
  run_confirm(prompt, [&](session::SessionStream& s) -> rt::Task<void> {
    PairConfirmPayload theirs{true, kTheirs};
    co_await send(s, std::move(theirs));
    seen = co_await receive(s);
  });
  // The outer optional says that pair_confirm returned at all, the inner result that it succeeded.
  ASSERT_TRUE(result && *result) << result->error().display();
  EXPECT_EQ(**result, kTheirs);
  ASSERT_TRUE(seen && *seen);
  EXPECT_EQ(**seen, (PairConfirmPayload{true, kMine}));
  ASSERT_EQ(prompt->questions.size(), 1u);
  EXPECT_EQ(prompt->questions[0].peer, peer.info());
  EXPECT_EQ(prompt->questions[0].sas, "042 917");
}

// Even though the peer has accepted, the local refusal alone decides the outcome.
TEST_F(ConfirmTest, ALocalDeclineIsSentAndNothingIsRead) {
  std::optional<session::SessionResult<PairConfirmPayload>> seen;
  run_confirm(std::make_shared<FixedPairingPrompt>(false), [&](session::SessionStream& s) -> rt::Task<void> {
    PairConfirmPayload theirs{true, kTheirs};
    co_await send(s, std::move(theirs));
    seen = co_await receive(s);
  });
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().display(), "pairing declined locally");
  ASSERT_TRUE(seen && *seen);
  // A refusal carries no endpoints: the local list was passed in but must not reach a device that
  // the user turned down.
  EXPECT_EQ(**seen, (PairConfirmPayload{false, {}}));
  // Reading from the local end after the run proves that pair_confirm left the peer's record
  // there; had it been consumed, this read would not find it.
  auto unread = run(receive(streams.a));
  ASSERT_TRUE(unread) << "the peer's record still waits in the stream";
  EXPECT_EQ(*unread, (PairConfirmPayload{true, kTheirs}));
}

TEST_F(ConfirmTest, AnEarlyPeerRecordWaitsForTheLocalAnswer) {
  // The answer comes after 60 seconds while the record is sent at once, so it has to stay in the
  // stream until the prompt is settled.
  run_confirm(std::make_shared<test::RecordingPrompt>(true, seconds(60)), [&](session::SessionStream& s) {
    return send(s, {true, kTheirs});
  });
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, kTheirs);
}

// The local answer comes at 100 seconds and starts a new wait that would end at 220. The peer's
// record at 210 is 110 seconds into that wait and still counts, whereas a single limit of 120
// seconds from the start would have failed.
TEST_F(ConfirmTest, EachWaitHasItsOwn120Seconds) {
  const rt::Instant start = clock.now();
  run_confirm(std::make_shared<test::RecordingPrompt>(true, seconds(100)),
              [&](session::SessionStream& s) -> rt::Task<void> {
                co_await rt::sleep_for(seconds(210));
                PairConfirmPayload theirs{true, kTheirs};
                co_await send(s, std::move(theirs));
              });
  ASSERT_TRUE(result && *result) << result->error().display();
  EXPECT_EQ(finished_at - start, seconds(210));
}

TEST_F(ConfirmTest, NoLocalAnswerIn120SecondsSendsNothing) {
  const rt::Instant start = clock.now();
  // The peer's part ends at once without closing its stream, so the prompt's limit is the only
  // thing that can end the run.
  run_confirm(test::RecordingPrompt::never(), [](session::SessionStream&) -> rt::Task<void> { co_return; });
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().kind(), PairingError::Kind::ConfirmationTimeout);
  EXPECT_EQ(finished_at - start, seconds(120));
  (void)run(streams.a.finish());
  // The local end was finished just before, so this read cannot wait forever. It meets the end of
  // the stream as the first thing, which shows that no record was sent before the timeout.
  auto nothing = run(receive(streams.b));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().display(), "session closed: stream ended");
}

// Everything the peer may do after the local user accepted, and what comes of it.
TEST_F(ConfirmTest, WhatThePeerSendsDecides) {
  // Ports 1 to 11 at one address make the entries distinct, so the expected eight are the first
  // ones by order and not what is left after removing repeats.
  std::vector<PeerEndpoint> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(test::tcp_endpoint({10, 0, 0, 3}, static_cast<std::uint16_t>(i + 1)));
  const std::vector<PeerEndpoint> eight(eleven.begin(), eleven.begin() + 8);
  // A missing `endpoints` key is allowed and reads as an empty list; a missing `accept` is an
  // error.
  const Bytes accept_only = {0xA1, 0x66, 'a', 'c', 'c', 'e', 'p', 't', 0xF5};
  Bytes extra_key = {0xA3, 0x61, 'x', 0x01};
  {
    const Bytes rest = codec::to_cbor(PairConfirmPayload{true, kTheirs});
    // Skips the first byte of the encoded record, its header for two entries, because the header
    // above already announces three: `x` and the two that follow.
    extra_key.insert(extra_key.end(), rest.begin() + 1, rest.end());
  }
  const Bytes no_accept = {0xA1, 0x69, 'e', 'n', 'd', 'p', 'o', 'i', 'n', 't', 's', 0x80};
  const Bytes accept_twice = {0xA2, 0x66, 'a', 'c', 'c', 'e', 'p', 't', 0xF5, 0x66, 'a', 'c', 'c', 'e', 'p', 't', 0xF5};
  const Bytes not_a_map = {0x80};
  struct Case {
    std::string name;
    Peer peer;
    // Which member is set decides the check in the loop: a list, even an empty one, means success,
    // and nullopt means that `error` is compared.
    std::optional<std::vector<PeerEndpoint>> endpoints;  // or the error's text
    std::string error;
  };
  // A declining peer's endpoints are not handed on. The PairDone case sends a payload that would
  // be valid as a confirmation, so its refusal rests on the message type alone. A finished stream
  // is reported at once as closed, while silence leaves the stream open and runs into the timeout.
  const std::vector<Case> cases = {
      {"the peer declines",
       [&](auto& s) {
         return send(s, {false, kTheirs});
       },
       std::nullopt, "pairing declined by the other device"},
      {"eleven endpoints",
       [&](auto& s) {
         return send(s, {true, eleven});
       },
       eight, ""},
      {"accept without endpoints", [&](auto& s) { return send_raw(s, MessageType::PairConfirm, accept_only); },
       std::vector<PeerEndpoint>{}, ""},
      {"an extra key", [&](auto& s) { return send_raw(s, MessageType::PairConfirm, extra_key); }, kTheirs, ""},
      {"no accept", [&](auto& s) { return send_raw(s, MessageType::PairConfirm, no_accept); }, std::nullopt,
       "session: protocol: decode: missing field `accept`"},
      {"accept twice", [&](auto& s) { return send_raw(s, MessageType::PairConfirm, accept_twice); }, std::nullopt,
       "session: protocol: decode: duplicate field `accept`"},
      {"not a map", [&](auto& s) { return send_raw(s, MessageType::PairConfirm, not_a_map); }, std::nullopt,
       "session: protocol: decode: invalid type: sequence, expected map"},
      {"another message", [&](auto& s) { return send_raw(s, MessageType::PairDone, accept_only); }, std::nullopt,
       "session: protocol: expected PairConfirm, got PairDone"},
      {"an Error message",
       [&](auto& s) -> rt::Task<void> {
         // An Error message in place of the confirmation must surface with its code and text, not
         // as an unexpected type.
         const protocol::ErrorPayload refusal{protocol::ErrorCode::Rejected, "no"};
         (void)co_await s.send(MessageType::Error, refusal);
       },
       std::nullopt, "session: peer error Rejected: no"},
      {"the end of the stream", [&](auto& s) -> rt::Task<void> { (void)co_await s.finish(); }, std::nullopt,
       "session: session closed: stream ended"},
      {"silence", [](auto&) -> rt::Task<void> { co_return; }, std::nullopt, "timed out waiting for confirmation"},
  };
  for (const auto& c : cases) {
    // Cases can leave a stream finished or with unread records, so each gets a fresh pair.
    streams = test::sealed_stream_pair(id);
    // Without this, a run that stalls would be judged by the result of the case before it.
    result.reset();
    run_confirm(std::make_shared<FixedPairingPrompt>(true), c.peer);
    // A failed ASSERT in run_confirm leaves only that helper, so this check is what stops the test
    // when no result was stored.
    ASSERT_TRUE(result) << c.name;
    if (c.endpoints) {
      ASSERT_TRUE(*result) << c.name << ": " << result->error().display();
      EXPECT_EQ(**result, *c.endpoints) << c.name;
    } else {
      ASSERT_FALSE(*result) << c.name;
      EXPECT_EQ(result->error().display(), c.error) << c.name;
    }
  }
}

TEST(PairingMessagesTest, WrittenAndReadByTheirRules) {
  // Both fields are written even when they hold nothing: an empty list as 0x80 here, an empty
  // reason as 0x60 below.
  EXPECT_EQ(
      codec::to_cbor(PairConfirmPayload{false, {}}),
      (Bytes{0xA2, 0x66, 'a', 'c', 'c', 'e', 'p', 't', 0xF4, 0x69, 'e', 'n', 'd', 'p', 'o', 'i', 'n', 't', 's', 0x80}));
  EXPECT_EQ(codec::to_cbor(PairDonePayload{true, ""}),
            (Bytes{0xA2, 0x62, 'o', 'k', 0xF5, 0x66, 'r', 'e', 'a', 's', 'o', 'n', 0x60}));
  // When `done` is set the read must succeed with that value; otherwise `error` is the full text
  // expected.
  struct Case {
    Bytes cbor;
    std::optional<PairDonePayload> done;
    std::string error;
  };
  const Bytes ok_false = {0xA1, 0x62, 'o', 'k', 0xF4};
  // A reason that is absent and one that is null both read as an empty string, and an unknown key
  // is skipped together with its value. The field `ok` has no default, so an empty map is refused,
  // and so is a second `ok` even with the same value.
  const std::vector<Case> cases = {
      {ok_false, PairDonePayload{false, ""}, ""},
      {{0xA2, 0x62, 'o', 'k', 0xF4, 0x66, 'r', 'e', 'a', 's', 'o', 'n', 0xF6}, PairDonePayload{false, ""}, ""},
      {{0xA2, 0x62, 'o', 'k', 0xF5, 0x61, 'x', 0xA0}, PairDonePayload{true, ""}, ""},
      {{0xA2, 0x62, 'o', 'k', 0xF4, 0x66, 'r', 'e', 'a', 's', 'o', 'n', 0x64, 'f', 'u', 'l', 'l'},
       PairDonePayload{false, "full"},
       ""},
      {{0xA0}, std::nullopt, "missing field `ok`"},
      {{0xA2, 0x62, 'o', 'k', 0xF4, 0x62, 'o', 'k', 0xF4}, std::nullopt, "duplicate field `ok`"},
  };
  for (const auto& c : cases) {
    auto read = codec::from_cbor<PairDonePayload>(c.cbor);
    if (c.done) {
      ASSERT_TRUE(read) << read.error().display();
      EXPECT_EQ(*read, *c.done);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().display(), c.error);
    }
  }
}

}  // namespace
}  // namespace vhb::pairing
