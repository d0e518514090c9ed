// Two devices pair end to end at library level: the host serves pairing
// connections as the node's inbound handler does, the joiner dials through
// its transport registry with a link or a typed code. Over TCP on loopback
// for the outcomes; over the multiplexer on an in-memory pipe for the time
// limits, which the test clock runs through at once.
#include <gtest/gtest.h>

#include <functional>

#include "mux/mux.hpp"
#include "pairing/pair_initiate.hpp"
#include "pairing/pair_respond.hpp"
#include "pairing/pairing_code.hpp"
#include "pairing/pairing_handshake.hpp"
#include "pairing/pairing_keys.hpp"
#include "pairing/pairing_messages.hpp"
#include "pairing/pending_pairings.hpp"
#include "pairing/save_paired_device.hpp"
#include "pairing/tests/pairing_test_support.hpp"
#include "rt/deadline.hpp"
#include "rt/pipe.hpp"
#include "rt/sleep.hpp"
#include "session/stream_preface.hpp"
#include "testing/temp_dir.hpp"
#include "transport_tcp/tcp_transport.hpp"
#include "trust/grant.hpp"

namespace vhb::pairing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using transport::PeerEndpoint;
using InitiateResult = boost::system::result<trust::TrustedDevice, PairInitiateError>;

// What both devices have in common. Members are built in declaration order, and the store needs
// dir and workers, so these must stay above it; on destruction the store goes first, then its
// worker, then the directory.
struct Side {
  explicit Side(const std::string& name) : device(test::make_device(name)), store(open_store(dir, workers.lane())) {}
  static trust::TrustStore open_store(const vhb::testing::TempDir& dir, rt::SerialLane lane) {
    auto store = trust::TrustStore::open(dir / "trust.json", std::move(lane));
    if (!store) throw std::runtime_error(store.error().display());
    return std::move(*store);
  }
  // Built afresh on each call from the current prompt and endpoints, so a test that swaps either
  // must do so before the attempt starts.
  PairingSide side() const { return {device.config, prompt, endpoints}; }
  const identity::DeviceInfo& info() const { return device.info(); }

  test::Device device;
  vhb::testing::TempDir dir;
  // The store's lane: a paired device is saved off the network thread, as the node saves it.
  rt::WorkerPool workers{1};
  trust::TrustStore store;
  std::shared_ptr<test::RecordingPrompt> prompt = std::make_shared<test::RecordingPrompt>(true);
  std::vector<PeerEndpoint> endpoints;
};

// The host's inbound road, one task per connection: the first stream within
// the handshake limit, its preface, then the responder.
struct Host : Side {
  using Side::Side;
  PendingPairings pending;
  // Bound to this host's own store, which exists by now because the Side base is built first. A
  // test may replace it to make saving fail.
  SavePairedDevice save = save_paired_device_to(store);
  std::vector<PairingResult<PairingOutcome>> results;
  // Read after the responder has returned, so it includes the responder's pause before closing and
  // not just the moment the outcome was known.
  rt::Instant last_result_at;
  // Counts tasks begun, while handled counts tasks ended. Teardown and join() wait until the two
  // are equal, so each way out of handle() must raise handled exactly once.
  int connections = 0;
  int handled = 0;

  rt::Task<void> handle(std::shared_ptr<transport::Connection> connection) {
    ++connections;
    const rt::Duration limit = session::handshake_deadline(connection->kind());
    auto accepting = connection->accept_stream();
    auto first = co_await rt::with_deadline(rt::never_cancelled(), limit, std::move(accepting));
    // Two layers to check: the outer one is empty when the limit ran out, the inner one holds an
    // error when the connection gave no stream.
    if (first && *first) {
      transport::TransportStream stream = std::move(**first);
      std::array<std::uint8_t, session::kStreamPrefaceSize> preface{};
      const std::span<std::uint8_t> preface_span(preface);
      auto read = co_await rt::read_exact(*stream.reader, preface_span);
      if (read && session::parse_stream_preface(preface) == session::StreamPurpose::Pairing) {
        // The responder gets the stream just past the preface, so the pairing id is the next thing
        // it reads.
        auto served = serve_pairing_connection(connection, std::move(stream), pending, side(), save, {});
        auto result = co_await std::move(served);
        results.push_back(std::move(result));
        last_result_at = rt::clock().now();
        ++handled;
        co_return;
      }
    }
    // Reached when no stream came in time, the preface could not be read, or it named another
    // purpose. No result is recorded, so results counts only connections that got to the
    // responder.
    std::string reason("no pairing");
    co_await connection->close(std::move(reason));
    ++handled;
  }

  rt::Task<void> serve(std::shared_ptr<transport::Listener> listener) {
    for (;;) {
      auto accepted = co_await listener->accept();
      // A failed accept is the way out of this loop: closing the listener ends the task, which the
      // fixture's destructor relies on.
      if (!accepted) co_return;
      auto ex = co_await boost::asio::this_coro::executor;
      // Spawned rather than awaited, so that a connection waiting on a user does not keep the next
      // one from being accepted.
      rt::spawn(ex, handle(std::move(*accepted)));
    }
  }
};

struct Joiner : Side {
  using Side::Side;
  transport::TransportRegistry registry;
  std::vector<std::string> failed;
  std::vector<std::string> paired_sas;

  // The callbacks hold a pointer to this Joiner, so it must outlive the attempt they are handed
  // to. The two lists let a test check which event was reported, and how often.
  PairingReporter reporter() {
    return {[this](const identity::DeviceInfo&, const std::string& sas) { paired_sas.push_back(sas); },
            [this](const std::string& reason) { failed.push_back(reason); }};
  }
};

// Kept apart from the gtest fixture so that the failure table can build a new road for each run,
// with empty stores and no pending offers.
struct TcpRoad : test::ClockFixture {
  Host host{"Desk PC"};
  Joiner joiner{"Phone"};
  std::shared_ptr<transport::Listener> listener;
  rt::TaskHandle<void> serving;
  PeerEndpoint host_at;

  TcpRoad() {
    real_grace = milliseconds(100);
    auto tcp = std::make_shared<transport_tcp::TcpTransport>();
    joiner.registry.register_transport(tcp);
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The real port
    // is known only from local_endpoint() afterwards.
    auto listening = run(tcp->listen(test::tcp_endpoint({127, 0, 0, 1}, 0)));
    if (!listening) throw std::runtime_error(listening.error().display());
    listener = std::move(*listening);
    host_at = listener->local_endpoint();
    host.endpoints = {host_at, test::usb_endpoint("adb:host")};
    joiner.endpoints = {test::tcp_endpoint({192, 168, 7, 7}, 40001), test::usb_endpoint("adb:joiner")};
    serving = rt::spawn(ioc.get_executor(), host.serve(listener));
  }
  // The serving task and the connection tasks hold references into host, so they must finish
  // before the members are destroyed. Closing the listener comes first, since serve() would
  // otherwise wait in accept for good.
  ~TcpRoad() {
    run(listener->close());
    vhb::testing::run_until(
        ioc, clock, [&] { return serving.is_finished() && host.handled == host.connections; }, std::chrono::hours(1),
        real_grace);
  }

  // Dials host_at whatever hints the invitation carries, then waits for the host's side, without
  // which host.results could still lack this attempt. The counts are running totals, so this works
  // for a second join too; if no connection reached the host they are already equal.
  InitiateResult join(PairingOfferPayload invitation) {
    auto result = run(pair_initiate(joiner.registry, {host_at}, std::move(invitation), joiner.side(), joiner.store,
                                    joiner.reporter()));
    // The host's side ends a little later (its pause before closing).
    vhb::testing::run_until(
        ioc, clock, [&] { return host.handled == host.connections; }, std::chrono::hours(1), real_grace);
    return result;
  }

  PairingOfferPayload offer() { return host.pending.create_offer(host.info(), host.endpoints); }
  PairingOfferPayload code() {
    auto made = host.pending.create_code(host.info(), host.endpoints);
    if (!made) throw std::runtime_error(made.error().display());
    // The digits go through their display form, as a user would read and type them, so this also
    // covers code_invitation accepting that form.
    auto typed = code_invitation(host.info().device_id, display_code(made->digits), {host_at});
    if (!typed) throw std::runtime_error(typed.error().display());
    return std::move(*typed);
  }
  // Moves the wall clock, against which an offer's expiry is judged, so a test can age an offer
  // without waiting.
  void move_wall(seconds by) { clock.set_wall(clock.wall_now() + by); }

  // Checks one successful attempt from both ends. It expects exactly one host result and one
  // question per prompt, so call it before any second join. A failed ASSERT leaves only this
  // function, not the calling test.
  void expect_paired(const InitiateResult& joined) {
    ASSERT_TRUE(joined) << joined.error().display();
    ASSERT_EQ(host.results.size(), 1u);
    ASSERT_TRUE(host.results[0]) << host.results[0].error().display();
    const PairingOutcome& outcome = *host.results[0];
    EXPECT_EQ(outcome.peer, joiner.info());
    EXPECT_EQ(joined->info, host.info());

    ASSERT_EQ(host.prompt->questions.size(), 1u);
    ASSERT_EQ(joiner.prompt->questions.size(), 1u);
    EXPECT_EQ(host.prompt->questions[0].peer, joiner.info());
    EXPECT_EQ(joiner.prompt->questions[0].peer, host.info());
    const std::string sas = host.prompt->questions[0].sas;
    EXPECT_EQ(joiner.prompt->questions[0].sas, sas);
    EXPECT_EQ(outcome.sas, sas);
    // Two groups of three digits with a space between, as in "123 456": seven characters, the
    // space at index 3.
    ASSERT_EQ(sas.size(), 7u);
    EXPECT_EQ(sas[3], ' ');
    EXPECT_EQ(joiner.paired_sas, std::vector<std::string>{sas});
    EXPECT_TRUE(joiner.failed.empty());

    // Each store holds the other with the default grants and the endpoints
    // gathered for it.
    const auto at_host = host.store.get(joiner.info().device_id);
    ASSERT_TRUE(at_host);
    EXPECT_EQ(at_host->info, joiner.info());
    EXPECT_EQ(at_host->grants, trust::default_grants());
    EXPECT_EQ(at_host->endpoints, (std::vector<PeerEndpoint>{test::tcp_endpoint({127, 0, 0, 1}, 40001),
                                                             test::tcp_endpoint({192, 168, 7, 7}, 40001),
                                                             test::usb_endpoint("adb:joiner")}));
    const auto at_joiner = joiner.store.get(host.info().device_id);
    ASSERT_TRUE(at_joiner);
    EXPECT_EQ(*at_joiner, *joined);
    EXPECT_EQ(at_joiner->grants, trust::default_grants());
    // host_at is both the address dialled and one the host announced, yet it is stored once.
    EXPECT_EQ(at_joiner->endpoints, (std::vector<PeerEndpoint>{host_at, test::usb_endpoint("adb:host")}));
  }
};

struct TcpPairingTest : ::testing::Test, TcpRoad {};

TEST_F(TcpPairingTest, PairsFromALink) {
  const PairingOfferPayload made = offer();
  // Goes through the link text, so a field lost in encoding or decoding would make the pairing
  // fail here.
  auto decoded = decode_pairing_offer(encode_pairing_offer(made));
  ASSERT_TRUE(decoded);
  expect_paired(join(std::move(*decoded)));
  // A completed pairing uses up its offer.
  EXPECT_EQ(host.pending.size(), 0u);
}

TEST_F(TcpPairingTest, PairsFromASixDigitCode) {
  expect_paired(join(code()));
  EXPECT_EQ(host.pending.size(), 0u);
}

// Every way an attempt fails: each side's error, and no device stored anywhere.
TEST(TcpPairingFailureTest, EachFailureGivesItsErrorsAndStoresNothing) {
  struct Case {
    std::string name;
    // Runs on a fresh road just before the join, so it may change prompts, the clock or the host's
    // save as well as the invitation.
    std::function<PairingOfferPayload(TcpRoad&)> prepare;  // the joiner's invitation
    std::string joiner_error;                              // the reply's text
    std::string host_error;                                // empty: the host never got to pair_respond
    // The joiner closes the connection right after sending its decline: the
    // host must still read that record, not a reset. A race, so run it often.
    int runs = 1;
  };
  // A third device's key: the joiner's own would be refused before any dial.
  const auto with_other_key = [](TcpRoad& r) {
    PairingOfferPayload o = r.offer();
    o.host_key = test::make_device("third").info().public_key;
    return o;
  };
  const std::vector<Case> cases = {
      {"the host declines",
       [](TcpRoad& r) {
         // The prompt can be replaced here because the host calls side() only when a connection is
         // being served.
         r.host.prompt = std::make_shared<test::RecordingPrompt>(false);
         return r.offer();
       },
       "pairing: pairing declined by the other device", "pairing declined locally"},
      {"the joiner declines",
       [](TcpRoad& r) {
         r.joiner.prompt = std::make_shared<test::RecordingPrompt>(false);
         return r.offer();
       },
       "pairing: pairing declined locally", "pairing declined by the other device", 20},
      {"a wrong secret",
       [](TcpRoad& r) {
         PairingOfferPayload o = r.offer();
         std::vector<std::uint8_t> secret(o.secret.span().begin(), o.secret.span().end());
         // One flipped bit keeps the length valid, so the offer fails on the secret's value and
         // not on its form. The host closes without a reply record, and the joiner sees just a cut
         // stream.
         secret[0] ^= 1;
         o.secret.assign(secret);
         return o;
       },
       "pairing: session: stream truncated before authenticated end", "pairing secret mismatch"},
      {"another host key in the offer", with_other_key,
       "pairing: host key does not match the scanned QR code (possible MITM)", "pairing secret mismatch"},
      {"a host id that is not the host's",
       [](TcpRoad& r) {
         PairingOfferPayload o = r.offer();
         // The key in the offer is right and only the id is wrong, yet the joiner reports the same
         // error as for a wrong key.
         o.host_id = r.joiner.info().device_id;
         return o;
       },
       "pairing: host key does not match the scanned QR code (possible MITM)", "pairing secret mismatch"},
      {"an offer 600 s past its expiry",
       [](TcpRoad& r) {
         PairingOfferPayload o = r.offer();
         // An offer lives 120 s and the joiner refuses it from 600 s past that. At 720 s the
         // joiner gives up by itself, so the host has no result.
         r.move_wall(seconds(120 + 600));
         return o;
       },
       "pairing: pairing code expired", ""},
      {"an offer the host holds expired",
       [](TcpRoad& r) {
         PairingOfferPayload o = r.offer();
         // One second less: at 719 s the offer is 599 s past its expiry, which the joiner still
         // lets through. The host allows no such margin and refuses it.
         r.move_wall(seconds(120 + 599));
         return o;
       },
       "pairing: session: stream truncated before authenticated end", "pairing code expired"},
      {"a code that was never issued",
       [](TcpRoad& r) {
         // This road has issued no code at all, so any six digits are unknown and the case cannot
         // hit a real code by chance.
         auto typed = code_invitation(r.host.info().device_id, "000000", {r.host_at});
         return std::move(*typed);
       },
       "pairing: session: stream truncated before authenticated end", "unknown or already used pairing code"},
      {"a store that refuses the device",
       [](TcpRoad& r) {
         // A returned text means the save failed, an empty optional that it worked. The text
         // travels to the joiner, which must then store nothing either, or only one side would
         // believe in the pairing.
         r.host.save = [](PairingOutcome) -> rt::Task<std::optional<std::string>> { co_return "disk full"; };
         return r.offer();
       },
       "pairing: the other device could not save the pairing: disk full", "could not save the pairing: disk full"},
  };
  for (const auto& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(c.name + ", run " + std::to_string(run + 1));
      TcpRoad road;
      PairingOfferPayload invitation = c.prepare(road);
      const InitiateResult joined = road.join(std::move(invitation));
      // An ASSERT here ends the whole test, so the cases after a failing one do not run; the trace
      // names the case and run.
      ASSERT_FALSE(joined);
      EXPECT_EQ(joined.error().kind(), PairInitiateError::Kind::Pairing);
      const std::string text = joined.error().display();
      EXPECT_EQ(text, c.joiner_error);
      // The reporter gets exactly one event, holding the pairing error without the "pairing: "
      // prefix of the returned error.
      EXPECT_EQ(road.joiner.failed, std::vector<std::string>{joined.error().pairing_error().display()});
      EXPECT_TRUE(road.joiner.paired_sas.empty());
      if (c.host_error.empty()) {
        EXPECT_TRUE(road.host.results.empty());
      } else {
        ASSERT_EQ(road.host.results.size(), 1u);
        ASSERT_FALSE(road.host.results[0]);
        EXPECT_EQ(road.host.results[0].error().display(), c.host_error);
      }
      EXPECT_TRUE(road.host.store.list().empty());
      EXPECT_TRUE(road.joiner.store.list().empty());
    }
  }
}

TEST_F(TcpPairingTest, AnOfferServesOneAttempt) {
  const PairingOfferPayload made = offer();
  // join() takes its invitation by value, so the same offer can be presented twice.
  expect_paired(join(made));
  const InitiateResult again = join(made);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "pairing: session: stream truncated before authenticated end");
  ASSERT_EQ(host.results.size(), 2u);
  ASSERT_FALSE(host.results[1]);
  EXPECT_EQ(host.results[1].error().kind(), PairingError::Kind::UnknownCode);
  // The successful first attempt added nothing to the window; only the second one counts.
  EXPECT_EQ(host.pending.failure_window().failures, 1u) << "an unknown id counts";
  EXPECT_EQ(host.store.list().size(), 1u);
  EXPECT_EQ(joiner.store.list().size(), 1u);
}

TEST_F(TcpPairingTest, NoReachableEndpointIsATransportError) {
  // The empty registry is a temporary, which lives until the end of this full expression and so
  // outlasts the coroutine that run() drives.
  auto result = run(pair_initiate(transport::TransportRegistry(), {host_at}, offer(), joiner.side(), joiner.store,
                                  joiner.reporter()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PairInitiateError::Kind::Transport);
  EXPECT_EQ(result.error().display(), "transport: no reachable endpoint for any registered transport");
  EXPECT_TRUE(joiner.failed.empty()) << "no event without a connection";
}

// The time limits, over the multiplexer on an in-memory pipe.
struct PipeRoadTest : ::testing::Test, test::ClockFixture {
  Host host{"Desk PC"};
  Joiner joiner{"Phone"};
  std::shared_ptr<transport::Connection> dialer;
  std::shared_ptr<transport::Connection> acceptor;

  PipeRoadTest() {
    // The two ends are crossed over: what one multiplexer writes, the other reads. They need
    // opposite values for the flag, true for the dialer and false for the acceptor.
    auto [a, b] = rt::duplex_pipe(1 << 20);
    const PeerEndpoint somewhere = test::tcp_endpoint({10, 1, 1, 1}, 5000);
    dialer = mux::start(ioc.get_executor(), mux::Pipe{std::move(a.reader), std::move(a.writer)}, true, somewhere,
                        transport::TransportKind::Quic);
    // The kind matters even without a network, since handle() chooses its handshake limit by it.
    acceptor = mux::start(ioc.get_executor(), mux::Pipe{std::move(b.reader), std::move(b.writer)}, false, somewhere,
                          transport::TransportKind::Quic);
  }
  ~PipeRoadTest() {
    // Lets a spawned handle() finish while host still exists. A test that never starts one has 0
    // of 0 and passes at once.
    vhb::testing::run_until(ioc, clock, [&] { return host.handled == host.connections; });
  }
};

// The joiner's user accepts after 100 s and the host's record comes 40 s
// later (a host played by hand, which keeps to no limit of its own): each
// wait keeps within its 120 s, but the whole attempt may last only 135 s.
TEST_F(PipeRoadTest, TheInitiatorGivesUpAtItsOverallLimit) {
  joiner.prompt = std::make_shared<test::RecordingPrompt>(true, seconds(100));
  const PairingOfferPayload made = host.pending.create_offer(host.info(), {});
  auto late_host = [&]() -> rt::Task<void> {
    auto first = co_await acceptor->accept_stream();
    if (!first) co_return;
    transport::TransportStream stream = std::move(*first);
    // Takes the preface and the pairing id off the stream in one read, because
    // respond_pairing_handshake is given the id and starts after both.
    std::array<std::uint8_t, session::kStreamPrefaceSize + kPairingIdSize> opening{};
    const std::span<std::uint8_t> opening_span(opening);
    (void)co_await rt::read_exact(*stream.reader, opening_span);
    auto responding = respond_pairing_handshake(std::move(stream), made.id, made.secret.span(), *host.device.config);
    auto channel = co_await std::move(responding);
    if (!channel) co_return;
    // With the joiner's answer at 100 s, this leaves it waiting 40 s for the record. The overall
    // limit cuts in at 135 s, 35 s into a wait that may last 120 s.
    co_await rt::sleep_for(seconds(140));
    const PairConfirmPayload accepted{true, {}};
    (void)co_await channel->stream.send(protocol::MessageType::PairConfirm, accepted);
  };
  rt::spawn(ioc.get_executor(), late_host());
  const rt::Instant start = clock.now();
  rt::Instant ended;
  auto attempt = [&]() -> rt::Task<PairingResult<PairingOutcome>> {
    PairingOfferPayload invitation = made;
    PairingSide side = joiner.side();
    auto pairing = pair_on_connection(dialer, std::move(invitation), std::move(side));
    auto paired = co_await std::move(pairing);
    // Taken inside the coroutine, so it is the moment the attempt ended and not whenever run()
    // came back.
    ended = clock.now();
    co_return paired;
  };
  auto result = run(attempt());
  ASSERT_FALSE(result);
  // The overall limit works by cancelling what is in progress, so it shows up as a cancelled
  // transport operation and not as a timeout.
  EXPECT_EQ(result.error().display(), "session: transport: operation cancelled");
  EXPECT_EQ(ended - start, seconds(135)) << "15 s for the handshake and 120 s more";
  EXPECT_TRUE(dialer->is_closed());
  EXPECT_EQ(run(acceptor->closed()), "pairing failed");
}

TEST_F(PipeRoadTest, AResponderWithoutAnIdGivesUpAtItsHandshakeLimit) {
  rt::spawn(ioc.get_executor(), host.handle(acceptor));
  const PairingOfferPayload made = host.pending.create_offer(host.info(), {});
  auto opened = run(dialer->open_stream());
  ASSERT_TRUE(opened);
  const auto preface = session::encode_stream_preface(session::StreamPurpose::Pairing);
  const std::span<const std::uint8_t> preface_span(preface);
  // Only the preface is sent. That gets the connection past handle() and into the responder, which
  // then waits for an id that never comes.
  ASSERT_TRUE(run(rt::write_all(*opened->writer, preface_span)));
  const rt::Instant start = clock.now();
  ASSERT_TRUE(vhb::testing::run_until(ioc, clock, [&] { return host.handled == 1; }));
  ASSERT_EQ(host.results.size(), 1u);
  ASSERT_FALSE(host.results[0]);
  EXPECT_EQ(host.results[0].error().display(), "timed out waiting for confirmation");
  EXPECT_EQ(host.last_result_at - start, seconds(15) + milliseconds(200)) << "the limit, the pause, the close";
  // take() still finds the offer, so a silent connection cannot use up someone else's pairing.
  EXPECT_TRUE(host.pending.take(made.id)) << "an id never read consumes nothing";
  // This reason comes from the responder; handle() itself would have closed with "no pairing".
  EXPECT_EQ(run(dialer->closed()), "pairing finished");
}

}  // namespace
}  // namespace vhb::pairing
