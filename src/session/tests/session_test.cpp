// Two devices' session layers over every connection pair this build can make:
// the handshake and its refusals, feature streams and typed messages, the
// control stream and keepalive.
#include "session/session.hpp"

#include <gtest/gtest.h>

#include "log/capture.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "session/control_stream.hpp"
#include "session/feature_stream.hpp"
#include "session/session_handshake.hpp"
#include "session/tests/session_test_support.hpp"

namespace vhb::session {
namespace {

using protocol::Capability;
using protocol::MessageType;
using test::ConnectionFactory;

// The test's own payload type. The codec works from the record description below, so a new field
// must be named there too or it won't travel.
struct ClipText {
  std::string text;
  std::uint32_t seq = 0;
};
// The unused tag parameter carries the type, which lets overload lookup find this description
// without having a ClipText at hand.
constexpr auto codec_record(codec::tag<ClipText>) {
  return codec::record<ClipText>("ClipText", codec::field("text", &ClipText::text),
                                 codec::field("seq", &ClipText::seq));
}

// Alice dials and bob accepts in all these tests. Each test runs once per connection factory, with
// fresh devices, verifiers and connections, and time is read from the fixture's test clock, so
// waits of minutes cost little real time.
struct SessionTest : test::SessionFixture, ::testing::WithParamInterface<ConnectionFactory> {
  test::Device alice = test::make_device("alice");
  test::Device bob = test::make_device("bob");
  // Both verifiers start out trusting nobody. They are shared with the handshake, so a test can
  // still change them or read their call count while one is running.
  std::shared_ptr<test::FakeVerifier> alice_trusts = std::make_shared<test::FakeVerifier>();
  std::shared_ptr<test::FakeVerifier> bob_trusts = std::make_shared<test::FakeVerifier>();
  test::ConnectionPair conns;
  // Copies of the sessions a test brought up. A Session is a handle: closing one copy closes the
  // others, which is what lets TearDown end sessions the test has already let go.
  std::vector<Session> started;
  // Captures from debug level up, as some refusals of inbound streams can be seen only in the log,
  // not in a result.
  log::CaptureSink logs{log::Level::debug};

  void SetUp() override {
    // The factories differ here: the in-process pairs ask for no grace, TCP for 20 ms.
    real_grace = GetParam().real_grace;
    conns = GetParam().make(ioc, clock);
  }

  // Ends whatever is still running, so that no task outlives the test.
  void TearDown() override {
    // Sessions go first, then the connections, then the clock. The predicate in the last step is
    // never true, so the two minutes pass in full and pending deadlines and sleeps can run out.
    for (auto& s : started) s.mark_closed("test over");
    run([](test::ConnectionPair c) -> rt::Task<void> {
      co_await c.dialer->close("test over");
      co_await c.acceptor->close("test over");
    }(conns));
    run_until([] { return false; }, std::chrono::minutes(2));
  }

  // Trust is one-sided, so a session needs both calls. They read the devices as they are now: a
  // test that replaces alice or bob must do so before calling this.
  void trust_both() {
    alice_trusts->trust(bob.info());
    bob_trusts->trust(alice.info());
  }

  // Takes the session by value and stores a copy, so the caller's handle stays usable.
  Session keep(Session s) {
    started.push_back(s);
    return s;
  }

  struct Outcome {
    SessionResult<Session> alice;
    SessionResult<Session> bob;
  };
  // Runs both real sides. The responder is spawned first, so that it makes progress while run
  // drives the initiator; running them one after the other would leave the initiator waiting for
  // message 2 until its deadline.
  Outcome handshake() {
    auto responder = rt::spawn(ex(), test::respond(conns.acceptor, bob.config, bob_trusts));
    auto initiator = run(handshake_with_timeout(conns.dialer, alice.config, alice_trusts, rt::CancellationToken()));
    // The initiator may be done first, for example when it refuses bob after message 2, so the
    // responder is driven on before it is joined.
    EXPECT_TRUE(run_until([&] { return responder.is_finished(); }));
    auto joined = run(responder.join());
    Outcome o{std::move(initiator), std::move(*joined)};
    // A refused handshake leaves an error here and no session to clean up.
    if (o.alice) keep(*o.alice);
    if (o.bob) keep(*o.bob);
    return o;
  }
  // Throws where a test would use ASSERT, since gtest's fatal assertions work only in functions
  // returning void.
  std::pair<Session, Session> connected() {
    trust_both();
    auto o = handshake();
    if (!o.alice || !o.bob) throw std::runtime_error("handshake failed");
    return {*o.alice, *o.bob};
  }

  // Bob by hand: the handshake without a session, nothing sent yet.
  struct RawOutcome {
    SessionResult<Session> alice;
    test::RawSession bob;
  };
  // Alice runs the real handshake against a responder that stops after message 3. after_handshake
  // then decides what she hears: the right accept, a wrong one, or the end of the stream. Bob's
  // verifier plays no part, so only alice needs to trust.
  RawOutcome raw_handshake(std::function<rt::Task<void>(test::RawSession&)> after_handshake) {
    alice_trusts->trust(bob.info());
    // Shared between this function and the spawned task, which fills it once message 3 has been
    // read.
    auto raw = std::make_shared<std::optional<test::RawSession>>();
    auto responder = rt::spawn(ex(),
                               [](std::shared_ptr<transport::Connection> c, SharedHandshakeConfig cfg,
                                  std::shared_ptr<std::optional<test::RawSession>> out,
                                  std::function<rt::Task<void>(test::RawSession&)> then) -> rt::Task<void> {
                                 auto r = co_await test::raw_accept(std::move(c), std::move(cfg));
                                 if (!r) co_return;
                                 // Stored before the callback runs, so that the callback works on
                                 // the same RawSession the test receives later.
                                 out->emplace(std::move(*r));
                                 co_await then(**out);
                               }(conns.acceptor, bob.config, raw, std::move(after_handshake)));
    // Message 3 doesn't finish alice's side: she goes on to wait for bob's accept, which
    // after_handshake may or may not send.
    auto initiator = run(handshake_with_timeout(conns.dialer, alice.config, alice_trusts, rt::CancellationToken()));
    run_until([&] { return raw->has_value(); });
    if (initiator) keep(*initiator);
    if (!raw->has_value()) throw std::runtime_error("raw handshake failed");
    return {std::move(initiator), std::move(**raw)};
  }
  static std::function<rt::Task<void>(test::RawSession&)> send_accept(NegotiatedCapabilities negotiated) {
    // The capture lives in the closure, not in the coroutine. The closure stays alive in the
    // responder's parameter for as long as this task is awaited.
    return [negotiated](test::RawSession& raw) -> rt::Task<void> {
      const SessionAcceptPayload accept{negotiated};
      (void)co_await raw.control.send(MessageType::SessionAccept, accept);
    };
  }
  // The accept alice expects when both devices offer this build's own ranges. She compares it with
  // her own result, so a test that gives bob a smaller set needs send_accept with that set
  // instead.
  static std::function<rt::Task<void>(test::RawSession&)> accept_all() {
    return send_accept(negotiate_capabilities(local_capabilities(), local_capabilities()));
  }

  // Whether the peer answers, and how long the asking took.
  std::pair<bool, rt::Duration> answers(const Session& s, rt::CancellationToken cancel = rt::CancellationToken()) {
    // Measured on the test clock, so the result can be compared exactly, down to zero.
    const auto start = clock.now();
    const bool yes = run(peer_answers(s, std::move(cancel)));
    return std::pair{yes, clock.now() - start};
  }

  // Waits in a spawned task so that a session that stays open yields a marker text instead of a
  // hang. The result sits in a shared_ptr because after such a timeout the task is still waiting
  // and may write to it later.
  std::string closed_reason(const Session& s) {
    auto reason = std::make_shared<std::optional<std::string>>();
    // Session and result are passed as parameters, which are kept in the coroutine's frame.
    // Captures would be gone with the lambda at the end of this statement, while the task runs on.
    rt::spawn(ex(), [](Session s, std::shared_ptr<std::optional<std::string>> out) -> rt::Task<void> {
      *out = co_await s.closed();
    }(s, reason));
    if (!run_until([&] { return reason->has_value(); })) return "<still open>";
    return **reason;
  }
};

// ---- the handshake ----------------------------------------------------------------

TEST_P(SessionTest, TrustedDevicesNegotiateAndTalkOnFeatureStreams) {
  auto [a, b] = connected();
  // Neither side sends the id: both derive it from the handshake hash, so equal ids show that they
  // saw the same handshake.
  EXPECT_EQ(a.session_id(), b.session_id());
  EXPECT_EQ(a.peer().device_id, bob.info().device_id);
  EXPECT_EQ(b.peer().device_id, alice.info().device_id);
  EXPECT_EQ(b.peer().device_name, "alice");
  EXPECT_EQ(a.capabilities(), b.capabilities());
  ASSERT_EQ(a.capabilities().size(), 17u);
  EXPECT_EQ(a.capabilities().at(Capability::Clipboard), 2u);
  EXPECT_EQ(a.capabilities().at(Capability::Notification), 2u);
  EXPECT_EQ(a.capabilities().at(Capability::Url), 1u);
  EXPECT_TRUE(std::equal(a.stream_root().begin(), a.stream_root().end(), b.stream_root().begin()));
  EXPECT_FALSE(a.is_closed());
  // An open session already reports "closed" as its reason. The text alone therefore doesn't tell
  // whether a session has ended; is_closed does.
  EXPECT_EQ(a.close_reason(), "closed");

  // Alice opens a clipboard stream; both sides send on it.
  auto opened = run(open_feature_stream(a, Capability::Clipboard));
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->capability(), Capability::Clipboard);
  // Nothing has been sent yet, so message ids on a stream start at 1.
  EXPECT_EQ(opened->writer().next_message_id(), 1u);
  ASSERT_TRUE(run(opened->send(MessageType::Clipboard, ClipText{"hello bob", 1})));
  auto accepted = run(b.accept_stream());
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(accepted->kind(), static_cast<std::uint8_t>(Capability::Clipboard));
  auto got = run(accepted->recv<ClipText>(MessageType::Clipboard));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->text, "hello bob");
  ASSERT_TRUE(run(accepted->send_empty(MessageType::Ack)));
  EXPECT_TRUE(run(opened->recv<EmptyPayload>(MessageType::Ack)));

  // And the other way, a large message across many records.
  auto back = run(open_feature_stream(b, Capability::FileTransfer));
  ASSERT_TRUE(back) << back.error().display();
  // A Noise message holds at most 65535 bytes, so 300000 bytes need at least five records, which
  // the receiver has to put together again.
  const ClipText big{std::string(300000, 'z'), 2};
  ASSERT_TRUE(run(back->send(MessageType::FileSmall, big)));
  ASSERT_TRUE(run(back->finish()));
  auto from_bob = run(a.accept_stream());
  ASSERT_TRUE(from_bob);
  auto big_got = run(from_bob->recv<ClipText>(MessageType::FileSmall));
  ASSERT_TRUE(big_got);
  EXPECT_EQ(big_got->text.size(), 300000u);
  // recv insists on a message, so an orderly end comes back as an error. recv_envelope reports the
  // same end as a success without a value.
  EXPECT_EQ(run(from_bob->recv<EmptyPayload>(MessageType::Ack)).error().display(), "session closed: stream ended");
  EXPECT_TRUE(run(from_bob->close()));
  EXPECT_TRUE(run(back->close()));
}

TEST_P(SessionTest, TheHandshakeStreamStartsWithThePreface) {
  trust_both();
  // Bob's side is played by the test reading raw bytes, so the dialler gets no answer and stays in
  // the handshake.
  auto handshake = handshake_with_timeout(conns.dialer, alice.config, alice_trusts, rt::CancellationToken());
  auto dial = rt::spawn(ex(), std::move(handshake));
  auto first = run(conns.acceptor->accept_stream());
  ASSERT_TRUE(first);
  // Three letters, a version byte, a purpose byte and a two-byte length make 7. The length comes
  // high byte first: 0x00 0x20 is 32.
  std::array<std::uint8_t, 7> head{};
  const std::span<std::uint8_t> bytes(head);
  ASSERT_TRUE(run(rt::read_exact(*first->reader, bytes)));
  // "VHB", 1, the session purpose, then the first frame: Noise message 1 is one 32-byte ephemeral key.
  EXPECT_EQ(head, (std::array<std::uint8_t, 7>{'V', 'H', 'B', 0x01, 0x01, 0x00, 0x20}));
  // Frees the dialler, which would otherwise wait for message 2 until its deadline.
  run(conns.acceptor->close("seen enough"));
  run_until([&] { return dial.is_finished(); });
}

TEST_P(SessionTest, ConcurrentClosesKeepTheFirstReason) {
  auto [a, b] = connected();
  // Both closes are spawned before the context is driven, so the second begins while the first may
  // still be telling the peer. Bob must hear the reason alice kept.
  auto one = rt::spawn(ex(), a.close("first"));
  auto two = rt::spawn(ex(), a.close("second"));
  ASSERT_TRUE(run_until([&] { return one.is_finished() && two.is_finished(); }));
  EXPECT_EQ(a.close_reason(), "first");
  EXPECT_EQ(closed_reason(b), "peer closed: first");
}

// Bob learns who dialled from message 3, when alice has finished her part of the Noise exchange.
// His refusal therefore reaches her as an error message on the control stream, not as a failed
// handshake step.
TEST_P(SessionTest, AnUntrustedInitiatorIsRefusedAfterTheHandshake) {
  alice_trusts->trust(bob.info());
  auto o = handshake();
  ASSERT_FALSE(o.alice);
  ASSERT_FALSE(o.bob);
  EXPECT_EQ(o.alice.error().kind(), SessionError::Kind::PeerError);
  // The two texts differ: alice is told in general terms, while bob's own error names the exact
  // cause.
  EXPECT_EQ(o.alice.error().display(), "peer error Unauthorized: device is not trusted");
  EXPECT_EQ(o.bob.error().display(), "peer rejected: device is not paired");
  EXPECT_TRUE(conns.dialer->is_closed());
  EXPECT_TRUE(conns.acceptor->is_closed());
}

// In the XX pattern the responder's identity arrives in message 2 and the initiator's leaves in
// message 3. Alice checks bob between the two and stops there, so her key and name are not sent.
TEST_P(SessionTest, AnUntrustedResponderNeverLearnsWhoDialled) {
  bob_trusts->trust(alice.info());
  auto o = handshake();
  ASSERT_FALSE(o.alice);
  EXPECT_EQ(o.alice.error().display(), "peer rejected: device is not paired");
  ASSERT_FALSE(o.bob);
  EXPECT_EQ(bob_trusts->calls, 0);  // message 3 never came
  EXPECT_TRUE(conns.dialer->is_closed());
}

TEST_P(SessionTest, ABlockedPeerIsRefusedWithTheBlockedText) {
  alice_trusts->trust(bob.info());
  bob_trusts->block(alice.info());
  auto o = handshake();
  ASSERT_FALSE(o.alice);
  // The same words an unpaired device gets, so alice can't tell from them that she is blocked.
  // Bob's local error can.
  EXPECT_EQ(o.alice.error().display(), "peer error Unauthorized: device is not trusted");
  EXPECT_EQ(o.bob.error().display(), "peer rejected: device is blocked");
}

// Here the refusal falls on alice's side, before message 3, so she reports the cause herself and
// not as a peer error.
TEST_P(SessionTest, TheDiallerRefusesABlockedResponder) {
  alice_trusts->block(bob.info());
  bob_trusts->trust(alice.info());
  auto o = handshake();
  ASSERT_FALSE(o.alice);
  EXPECT_EQ(o.alice.error().display(), "peer rejected: device is blocked");
}

TEST_P(SessionTest, ASessionAcceptWithAnotherSetIsAMismatch) {
  auto extra = negotiate_capabilities(local_capabilities(), local_capabilities());
  // Both sides would agree on version 1 for Url, so 2 makes the sets differ in one value while the
  // keys stay equal. The accept must match in versions too.
  extra.at(Capability::Url) = 2;
  auto o = raw_handshake(send_accept(extra));
  ASSERT_FALSE(o.alice);
  EXPECT_EQ(o.alice.error().display(), "protocol: capability negotiation mismatch");
}

TEST_P(SessionTest, EmptyCapabilitySetsAreFine) {
  // Replaced before connected(), which trusts the devices as it finds them. With nothing offered
  // on one side the common set is empty, and the session still comes up.
  alice = test::make_device("alice", {});
  auto [a, b] = connected();
  EXPECT_TRUE(a.capabilities().empty());
  EXPECT_TRUE(b.capabilities().empty());
  // Refused from the negotiated set on alice's own side.
  auto refused = run(open_feature_stream(a, Capability::Url));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "url: not supported on this device");
}

TEST_P(SessionTest, AResponderThatEndsOrStopsInsteadOfAccepting) {
  // finish sends the authenticated end record, so alice can tell that bob ended the stream on
  // purpose, though without the accept.
  auto ended = raw_handshake([](test::RawSession& raw) -> rt::Task<void> { (void)co_await raw.control.finish(); });
  ASSERT_FALSE(ended.alice);
  EXPECT_EQ(ended.alice.error().display(), "session closed: stream ended");
}

TEST_P(SessionTest, AResponderWhoseStreamStopsAfterMessageThree) {
  auto stopped = raw_handshake([](test::RawSession& raw) -> rt::Task<void> {
    // Dropped without its end record: the transport stream simply ends.
    auto dropped = std::move(raw.control);
    co_return;
  });
  ASSERT_FALSE(stopped.alice);
  // Without an end record the end could be a cut connection, so it gets another error than the
  // orderly end in the test above.
  EXPECT_EQ(stopped.alice.error().display(), "stream truncated before authenticated end");
}

TEST_P(SessionTest, AHandshakeThatStallsTimesOutAndClosesTheConnection) {
  trust_both();
  const auto start = clock.now();
  // No responder is started. The opening goes out, nobody replies, and the deadline is the one
  // thing that can end the call.
  auto r = run(handshake_with_timeout(conns.dialer, alice.config, alice_trusts, rt::CancellationToken()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "transport: operation timed out after 15s");
  // Exact equality holds because the clock is the test's own: it moves to the deadline and not
  // past it.
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(conns.dialer->is_closed());
  EXPECT_EQ(run(conns.acceptor->closed()), "session handshake failed");
}

TEST_P(SessionTest, CancellingDuringTheTrustCheck) {
  trust_both();
  // The event is never set, so the verifier stays parked in its check and the handshake can end
  // there by cancellation, not by an answer.
  alice_trusts->hold = std::make_shared<rt::Event>();
  rt::CancellationToken cancel;
  auto responder = rt::spawn(ex(), test::respond(conns.acceptor, bob.config, bob_trusts));
  auto dial = rt::spawn(ex(), handshake_with_timeout(conns.dialer, alice.config, alice_trusts, cancel));
  // The verifier counts a call before it waits on the event, so a count of 1 means the dialler is
  // now inside the trust check.
  ASSERT_TRUE(run_until([&] { return alice_trusts->calls == 1; }));
  cancel.cancel();
  ASSERT_TRUE(run_until([&] { return dial.is_finished(); }));
  auto r = run(dial.join());
  // Two layers: join yields a value unless the task was aborted, and inside it is the handshake's
  // own result.
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().display(), "transport: operation cancelled");
  EXPECT_TRUE(conns.dialer->is_closed());
  run_until([&] { return responder.is_finished(); });
}

// ---- the session object and its control stream ------------------------------------

TEST_P(SessionTest, CloseTellsThePeerWhy) {
  auto [a, b] = connected();
  run(a.close("shutting down"));
  EXPECT_TRUE(a.is_closed());
  EXPECT_EQ(a.close_reason(), "shutting down");
  // A reason given by the other side gets the prefix "peer closed: ", while the closing side keeps
  // its own words.
  EXPECT_EQ(closed_reason(b), "peer closed: shutting down");
  // Once closed, a close does nothing and the first reason stays.
  run(a.close("again"));
  a.mark_closed("later");
  EXPECT_EQ(a.close_reason(), "shutting down");
  EXPECT_EQ(closed_reason(a), "shutting down");
}

TEST_P(SessionTest, AClosedSessionRefusesStreams) {
  auto [a, b] = connected();
  // mark_closed ends the session at once and sends the peer no Close, unlike close. The second
  // call shows that the first reason stays here too.
  a.mark_closed("bye");
  a.mark_closed("ignored");
  EXPECT_EQ(a.close_reason(), "bye");
  auto opened = run(open_feature_stream(a, Capability::Url));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "session closed: bye");
  auto accepted = run(a.accept_stream());
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().display(), "session closed: bye");
  EXPECT_EQ(closed_reason(a), "bye");
  // Nothing went to the peer: it learns of the end from the transport.
  EXPECT_NE(closed_reason(b), "<still open>");
}

TEST_P(SessionTest, HealthyPeersStayConnected) {
  auto [a, b] = connected();
  // Five minutes is many times the 30 to 40 s after which silence ends a session, so a missing
  // Pong on either side would show.
  run_until([] { return false; }, std::chrono::minutes(5));
  EXPECT_FALSE(a.is_closed()) << a.close_reason();
  EXPECT_FALSE(b.is_closed()) << b.close_reason();
}

TEST_P(SessionTest, ASilentPeerIsEndedByKeepalive) {
  // Bob sends the accept and then nothing more, and his side doesn't answer Pings.
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice) << o.alice.error().display();
  const auto start = clock.now();
  EXPECT_EQ(closed_reason(*o.alice), "keepalive timeout");
  const auto silent = clock.now() - start;
  // A range, because the silence is noticed at some point after the 30 s are up, at most 10 s
  // later.
  EXPECT_GE(silent, std::chrono::seconds(30));
  EXPECT_LE(silent, std::chrono::seconds(40));
  EXPECT_TRUE(conns.dialer->is_closed());
}

// Before new work goes on a live session its peer is asked: heard a moment
// ago it counts at once, else its Pong (or anything of its) within 3 s says
// yes; a peer that has lost the session says nothing.
TEST_P(SessionTest, APeerIsAskedWhetherItIsStillThere) {
  {
    auto [a, b] = connected();
    EXPECT_EQ(answers(a), std::pair(true, rt::Duration::zero()));  // the handshake was just now
    // Long enough that the handshake no longer counts as recent, so this time the peer is really
    // asked and replies.
    run_until([] { return false; }, std::chrono::seconds(5));
    const auto [yes, took] = answers(a);
    EXPECT_TRUE(yes);
    EXPECT_LT(took, std::chrono::seconds(1));
    rt::CancellationToken cancelled;
    cancelled.cancel();
    run_until([] { return false; }, std::chrono::seconds(5));
    // The peer is alive here, yet the answer is no: false means "not confirmed", so a caller that
    // cancels can't read it as a dead peer.
    EXPECT_FALSE(answers(a, cancelled).first);
    run(a.close("bye"));
    EXPECT_FALSE(answers(a).first);
  }
}

TEST_P(SessionTest, APeerThatLostTheSessionDoesNotAnswer) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  // 5 s idle plus the 3 s limit make 8 s, less than the 10 s after which alice's first keepalive
  // Ping is due. The Ping read below is therefore the one that peer_answers sent.
  run_until([] { return false; }, std::chrono::seconds(5));
  const auto [yes, took] = answers(*o.alice);
  EXPECT_FALSE(yes);
  EXPECT_EQ(took, kPeerAnswerLimit);
  auto ping = run(o.bob.control.recv_envelope());  // what went out meanwhile
  ASSERT_TRUE(ping && *ping);
  EXPECT_EQ((*ping)->ty, MessageType::Ping);
  EXPECT_FALSE(o.alice->is_closed());  // closing it is the caller's choice
}

TEST_P(SessionTest, PingsAloneKeepASessionOpenAndEachGetsOnePong) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  auto pinger = rt::spawn(ex(), [](SessionStreamWriter& w) -> rt::Task<void> {
    // Twelve Pings, one every 10 s, cover 0 to 110 s. The two minutes of watching end about 10 s
    // after the last one, well within the 30 s of silence that alice allows. Bob doesn't answer
    // her Pings, so his own are what keeps the session open.
    for (int i = 0; i < 12; ++i) {
      if (!co_await w.send_empty(MessageType::Ping)) co_return;
      (void)co_await rt::sleep_for(std::chrono::seconds(10));
    }
  }(o.bob.control.writer()));
  // Alice's first Ping is due 10 s in; what comes first is the Pong.
  auto first = run(o.bob.control.recv_envelope());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->ty, MessageType::Pong);
  run_until([] { return false; }, std::chrono::minutes(2));
  EXPECT_FALSE(o.alice->is_closed()) << o.alice->close_reason();
  // The task holds a reference to the writer inside o, so it mustn't run on after the test
  // returns.
  pinger.abort();
}

TEST_P(SessionTest, ThePeersCloseReasonIsCleaned) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  const ClosePayload close{"bye\x1b[2J\r\nnow" + std::string(1000, 'x')};
  ASSERT_TRUE(run(o.bob.control.send(MessageType::Close, close)));
  const auto reason = closed_reason(*o.alice);
  // The escape character is dropped, and CR and LF become a space each, which leaves the 11
  // characters "bye[2J  now". The whole is cut to 256, so 245 of the 1000 x remain.
  EXPECT_EQ(reason, "peer closed: bye[2J  now" + std::string(256 - 11, 'x'));
}

TEST_P(SessionTest, ACloseWithoutAReadableReason) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  // An empty payload holds no reason to decode. The session must still end, with nothing after the
  // prefix.
  ASSERT_TRUE(run(o.bob.control.send_empty(MessageType::Close)));
  EXPECT_EQ(closed_reason(*o.alice), "peer closed: ");
}

TEST_P(SessionTest, AReplayedControlMessageEndsTheSession) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  auto& w = o.bob.control.writer();
  // The ids are set by hand, past the writer's own counter. Jumping ahead to 5 is accepted, as
  // gaps are allowed; 5 a second time is not, since ids must rise.
  ASSERT_TRUE(run(test::send_raw_envelope(w, test::envelope_of(w, MessageType::Ping, 5))));
  ASSERT_TRUE(run(test::send_raw_envelope(w, test::envelope_of(w, MessageType::Ping, 5))));
  EXPECT_EQ(closed_reason(*o.alice), "closed");
  auto pong = run(o.bob.control.recv_envelope());
  ASSERT_TRUE(pong && *pong);
  EXPECT_EQ((*pong)->ty, MessageType::Pong);  // the first Ping was answered
}

TEST_P(SessionTest, AnErrorOnTheControlStreamEndsTheSession) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  const protocol::ErrorPayload error{protocol::ErrorCode::Internal, "something broke"};
  ASSERT_TRUE(run(o.bob.control.send(MessageType::Error, error)));
  // The peer's error text doesn't become the close reason; the session ends with the default word.
  EXPECT_EQ(closed_reason(*o.alice), "closed");
}

TEST_P(SessionTest, TheEndOfTheConnectionEndsTheSession) {
  auto [a, b] = connected();
  run(conns.acceptor->close("cable pulled"));
  const auto reason = closed_reason(a);
  // The loss can show up in more than one place in the session, and the first to notice sets the
  // reason, so three wordings are accepted.
  EXPECT_TRUE(reason.starts_with("transport closed: ") || reason.starts_with("accept failed: ") || reason == "closed")
      << reason;
  EXPECT_TRUE(a.is_closed());
}

// ---- feature streams --------------------------------------------------------------

TEST_P(SessionTest, StreamsThePeerMayNotUseAreRefusedWithAReply) {
  alice_trusts->trust(bob.info());
  // What bob lets alice do. Print is left out, and the cases below show that a capability without
  // an entry is refused just like one with Deny.
  protocol::Grants grants = {{Capability::Clipboard, protocol::Grant::Deny},
                             {Capability::Camera, protocol::Grant::Ask},
                             {Capability::Url, protocol::Grant::Allow}};
  bob_trusts->trust(alice.info(), grants);
  auto o = handshake();
  ASSERT_TRUE(o.alice && o.bob);
  struct Case {
    Capability kind;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Capability::Clipboard, "peer error Unauthorized: clipboard: not allowed for this device"},
      {Capability::Print, "peer error Unauthorized: print: not allowed for this device"},
  };
  for (const auto& c : cases) {
    auto opened = run(open_feature_stream(*o.alice, c.kind));
    ASSERT_TRUE(opened) << opened.error().display();  // a refusal shows only at the first receive
    auto first = run(opened->recv_envelope());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), c.error);
    // The refusal is an ordinary message: it takes id 1 on the stream.
    EXPECT_EQ(opened->reader().last_accepted_id(), 1u);
    auto end = run(opened->recv_envelope());
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);  // then the authenticated end
    EXPECT_TRUE(run(opened->close()));
  }
  const auto refused = logs.find("vhb_session", "stream refused");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->level, log::Level::info);
  EXPECT_EQ(refused->value("peer"), identity::encode_device_id(alice.info().device_id));
  EXPECT_EQ(refused->value("denied"), "clipboard: not allowed for this device");
  // An allowed one passes, one under ask passes marked for the user's
  // answer, and a changed grant takes effect for later streams.
  for (const auto& [kind, ask_first] : {std::pair{Capability::Url, false}, std::pair{Capability::Camera, true}}) {
    auto opened = run(open_feature_stream(*o.alice, kind));
    ASSERT_TRUE(opened);
    // The first stream bob is handed is Url, although two others came before it: refused streams
    // don't reach accept_stream.
    auto served = run(o.bob->accept_stream());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->capability(), kind);
    EXPECT_EQ(served->ask_first(), ask_first);
  }
  o.bob->set_grants({{Capability::Url, protocol::Grant::Deny}});
  auto again = run(open_feature_stream(*o.alice, Capability::Url));
  ASSERT_TRUE(again);
  EXPECT_EQ(run(again->recv_envelope()).error().display(), "peer error Unauthorized: url: not allowed for this device");
}

TEST_P(SessionTest, AStreamForACapabilityNotNegotiatedIsNotSupported) {
  // With bob offering Url alone, alice's own result is {Url: 1}. The accept below has to say
  // exactly that, or her handshake fails with a mismatch.
  bob = test::make_device("bob", {{Capability::Url, {1, 1}}});
  auto o = raw_handshake(send_accept({{Capability::Url, 1}}));
  ASSERT_TRUE(o.alice) << o.alice.error().display();
  // Alice does not open it at all...
  auto refused = run(open_feature_stream(*o.alice, Capability::Snippets));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SessionError::Kind::Refused);
  EXPECT_EQ(refused.error().display(), "snippets: not supported on this device");
  // ...and refuses it from the peer even though her grants allow it.
  auto opened = run(test::raw_open_stream(o.bob, random_stream_id(), Capability::Snippets));
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(run(opened->recv_envelope()).error().display(),
            "peer error NotSupported: snippets: not supported on this device");
}

TEST_P(SessionTest, AReplayedStreamOpeningIsTurnedAway) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  const StreamId id = random_stream_id();
  // This finishes before alice calls accept_stream: her session completes the stream handshake in
  // the background and keeps the stream until it is asked for.
  auto first = run(test::raw_open_stream(o.bob, id, Capability::Url));
  ASSERT_TRUE(first) << first.error().display();
  auto accepted = run(o.alice->accept_stream());
  ASSERT_TRUE(accepted);
  auto replayed = run(test::raw_open_stream(o.bob, id, Capability::Url));
  // Alice gives no reply to the repeated id, so bob's opener fails. One bad stream is logged and
  // dropped, and the session goes on.
  ASSERT_FALSE(replayed);
  ASSERT_TRUE(run_until([&] { return logs.count("vhb_session", "inbound stream rejected") == 1; }));
  // No message has this id, since those start at 1; the opening itself is reported as 0.
  EXPECT_EQ(logs.find("vhb_session", "inbound stream rejected")->value("error"), "replayed or reordered message id 0");
  EXPECT_FALSE(o.alice->is_closed());
}

TEST_P(SessionTest, AStreamOpeningWithAnotherPurposeIsRejected) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  auto opened = run(o.bob.connection->open_stream());
  ASSERT_TRUE(opened);
  // One purpose byte and a 16-byte id. Feature streams carry 3 in the first byte; 1 is the purpose
  // the session's own first stream names in its preface.
  std::array<std::uint8_t, 17> opening{};
  opening[0] = 1;
  const std::span<const std::uint8_t> bytes(opening);
  ASSERT_TRUE(run(rt::write_all(*opened->writer, bytes)));
  ASSERT_TRUE(run_until([&] { return logs.count("vhb_session", "inbound stream rejected") == 1; }));
  EXPECT_EQ(logs.find("vhb_session", "inbound stream rejected")->value("error"),
            "protocol: unexpected stream purpose inside session");
}

TEST_P(SessionTest, SilentInboundStreamsAreSetUpThirtyTwoAtATime) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  // Holds the streams open. Dropped ones would end, and the set-up would fail at once instead of
  // stalling.
  std::vector<transport::TransportStream> silent;
  for (int i = 0; i < 40; ++i) {
    auto s = run(o.bob.connection->open_stream());
    ASSERT_TRUE(s);
    silent.push_back(std::move(*s));
  }
  const auto start = clock.now();
  auto timed_out = [&] { return logs.count("vhb_session", "inbound stream handshake timed out"); };
  // 32 set-ups start together and time out together at 15 s. The other 8 wait for a free place,
  // start then, and time out at 30 s.
  ASSERT_TRUE(run_until([&] { return timed_out() == 32; }));
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(15));
  ASSERT_TRUE(run_until([&] { return timed_out() == 40; }));
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(30));
}

TEST_P(SessionTest, AnOpenThePeerNeverAnswersTimesOut) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  // Keep the peer alive meanwhile, so that only the stream set-up stalls.
  auto pinger = rt::spawn(ex(), [](SessionStreamWriter& w) -> rt::Task<void> {
    for (;;) {
      if (!co_await w.send_empty(MessageType::Ping)) co_return;
      (void)co_await rt::sleep_for(std::chrono::seconds(10));
    }
  }(o.bob.control.writer()));
  const auto start = clock.now();
  // Bob doesn't accept the stream, so alice's set-up waits for a reply until its own deadline,
  // while the session stays open.
  auto stalled = run(open_feature_stream(*o.alice, Capability::Url));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().display(), "transport: operation timed out after 15s");
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(15));
  EXPECT_FALSE(o.alice->is_closed());

  // Closing the session meanwhile ends the open at once.
  auto open = rt::spawn(ex(), open_feature_stream(*o.alice, Capability::Url));
  // The second open began at 15 s and would time out at 30 s. Closing at 20 s, well before that,
  // shows that its error comes from the close.
  run_until([&] { return clock.now() - start >= std::chrono::seconds(20); });
  o.alice->mark_closed("going away");
  ASSERT_TRUE(run_until([&] { return open.is_finished(); }));
  EXPECT_EQ((*run(open.join())).error().display(), "session closed: going away");
  // This loop has no end of its own and uses the writer inside o, so it is stopped before o goes
  // away.
  pinger.abort();
}

TEST_P(SessionTest, EveryStreamOpeningCarriesAFreshId) {
  auto o = raw_handshake(accept_all());
  ASSERT_TRUE(o.alice);
  // Both stay pending, as the test reads just the openings and doesn't reply.
  auto one = rt::spawn(ex(), open_feature_stream(*o.alice, Capability::Url));
  auto two = rt::spawn(ex(), open_feature_stream(*o.alice, Capability::Url));
  std::vector<std::array<std::uint8_t, 17>> openings;
  for (int i = 0; i < 2; ++i) {
    auto s = run(o.bob.connection->accept_stream());
    ASSERT_TRUE(s);
    std::array<std::uint8_t, 17> opening{};
    const std::span<std::uint8_t> bytes(opening);
    ASSERT_TRUE(run(rt::read_exact(*s->reader, bytes)));
    EXPECT_EQ(opening[0], 3);
    openings.push_back(opening);
  }
  // The first byte is the same in both, so the difference lies in the ids. A repeated id would
  // yield the same stream key and be turned away as a replay.
  EXPECT_NE(openings[0], openings[1]);
  // Ends both opens at once instead of letting them wait for their deadlines.
  o.alice->mark_closed("done");
  run_until([&] { return one.is_finished() && two.is_finished(); });
}

// The factory's name becomes the end of the test's name, as in
// Transports/SessionTest.CloseTellsThePeerWhy/Tcp, so names must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Transports, SessionTest, ::testing::ValuesIn(test::connection_factories()),
                         [](const ::testing::TestParamInfo<ConnectionFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace vhb::session
