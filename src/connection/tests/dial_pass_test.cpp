// One dial pass: refusals, the order of endpoints, a handshake that fails or
// reaches another device, cancellation, and concurrent passes.
#include <gtest/gtest.h>

#include "connection/connection_manager.hpp"
#include "connection/tests/connection_test_support.hpp"
#include "log/capture.hpp"
#include "session/control_stream.hpp"
#include "transport_memory/memory_transport.hpp"

namespace vhb::connection {
namespace {

using S = ConnectionState;
using session::Session;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Device;
using test::EventLog;
using transport::PeerEndpoint;
using transport::TransportKind;

// Gives the tests two paired devices on one in-memory network, with b listening at b_at. Pairing
// stores that address on a's side and none on b's, so the tests dial from a towards b.
struct DialTest : test::ConnectionFixture {
  std::shared_ptr<transport_memory::MemoryNetwork> network = std::make_shared<transport_memory::MemoryNetwork>();
  // Built from the network above, so the declaration order matters: members are initialised from
  // top to bottom.
  std::shared_ptr<transport_memory::MemoryTransport> memory =
      std::make_shared<transport_memory::MemoryTransport>(network);
  Device* a = nullptr;
  Device* b = nullptr;
  PeerEndpoint b_at;

  void SetUp() override {
    a = &make_device("a");
    b = &make_device("b");
    // One transport object serves both registries, so what a dials lands on the listener b opens
    // on the same network.
    a->registry->register_transport(memory);
    b->registry->register_transport(memory);
    b_at = listen(*b, memory, test::memory_endpoint("b"));
    pair(*a, *b, {b_at}, {});
  }
  // Another device paired with `a` that listens at `name`.
  Device& other_device(std::string name) {
    // Pairing without endpoints lets the handshake with this device succeed while a has no address
    // for it. A test reaches it by storing its name as an address of b, and then only the device
    // id tells the two apart.
    auto& c = make_device(name);
    c.registry->register_transport(memory);
    (void)listen(c, memory, test::memory_endpoint(name));
    pair(*a, c, {}, {});
    return c;
  }
  // Runs one pass from a to b to its end. The default token is one nobody cancels; tests that
  // cancel, or need two passes at once, spawn dial_device themselves.
  ConnectionResult<Session> dial(rt::CancellationToken cancel = rt::CancellationToken()) {
    return run(a->manager->dial_device(b->id(), std::move(cancel)));
  }
};

TEST_F(DialTest, ReachesTheDeviceAndHandsTheSessionToTheManager) {
  // Subscribed before the dial, because the check below needs the very first state, Connecting.
  EventLog log{a->manager->subscribe(), {}};
  auto result = dial();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->peer().device_id, b->id());
  EXPECT_TRUE(a->manager->session(b->id())->same_as(*result));
  EXPECT_TRUE(a->manager->initiated_here(result->session_id()));
  EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Authenticating, S::Connected}));
  // b takes up its end on its own inbound road, which may finish after the dial has returned on
  // a's side, so the test waits before it reads b's manager.
  run_until([&] { return b->manager->session(a->id()).has_value(); }, seconds(1));
  ASSERT_TRUE(b->manager->session(a->id()));
  EXPECT_EQ(b->manager->session(a->id())->session_id(), result->session_id());
  // The same session id gives opposite answers on the two sides: only the dialling device counts
  // it as initiated there.
  EXPECT_FALSE(b->manager->initiated_here(result->session_id()));
  EXPECT_EQ(a->trust.get(b->id())->endpoints.front(), b_at);
}

TEST_F(DialTest, LiveSessionIsTheAnswerWithNothingElseDone) {
  // b is the dialler of this pair and a holds the accepting end. The dial has to return that
  // session although a did not open it.
  auto p = session_pair(*b, *a);
  a->manager->adopt_session(p.at_acceptor, clock.now());
  // The event log and the capture start after the adoption, so whatever they hold at the end comes
  // from the dial alone.
  EventLog log{a->manager->subscribe(), {}};
  log::CaptureSink capture;
  auto result = dial();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->same_as(p.at_acceptor));
  EXPECT_TRUE(log.states_of(b->id()).empty());
  EXPECT_TRUE(capture.events().empty());
  // A fresh dial would have left a session on b's inbound road.
  EXPECT_TRUE(b->inbound->empty());
}

// A live session whose peer still answers serves a while after its last
// word too; one the peer no longer answers on (it started again, its link
// went down) is closed after a 3 s probe and the device dialled afresh,
// rather than handed out for new work to wait on until the keepalive ends it.
TEST_F(DialTest, ALiveSessionServesOnlyWhileItsPeerAnswers) {
  for (const bool answering : {true, false}) {
    // The flag is shared with the pair and is set only after the session has been adopted. The
    // handshake therefore completes in both rounds, and only later traffic can stall.
    auto stall = std::make_shared<bool>(false);
    auto p = session_pair(*a, *b, stall);
    a->manager->adopt_session(p.at_dialer);
    *stall = !answering;
    // Five quiet seconds make the session's last word old, so the dial cannot rely on recent
    // traffic and has to find out whether the peer still answers.
    pass_time(seconds(5));
    EventLog log{a->manager->subscribe(), {}};
    const auto start = clock.now();
    auto result = dial();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->same_as(p.at_dialer), answering) << answering;
    if (answering) {
      EXPECT_LT(clock.now() - start, seconds(1));
      EXPECT_TRUE(log.states_of(b->id()).empty());
      // Ends the session of the first round, so the second round begins with only the one it
      // adopts itself.
      run(p.at_dialer.close("test over"));
      continue;
    }
    // The lower bound shows that the probe got its whole limit before the session was given up.
    // The upper bound leaves room for that 3 s and a quick fresh dial, but not for a long wait on
    // the keepalive.
    EXPECT_GE(clock.now() - start, session::kPeerAnswerLimit);
    EXPECT_LT(clock.now() - start, seconds(5));
    EXPECT_EQ(p.at_dialer.close_reason(), "keepalive timeout");
    // Disconnected comes first because the dead session is closed before the new pass enters
    // Connecting; the rest is the sequence of an ordinary successful dial.
    EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Disconnected, S::Connecting, S::Authenticating, S::Connected}));
    EXPECT_TRUE(a->manager->session(b->id())->same_as(*result));
  }
}

TEST_F(DialTest, UntrustedAndBlockedDevicesAreRefusedWithoutAnyChange) {
  // Created but never paired, so a's trust store has no record of it.
  auto& stranger = make_device("stranger");
  EventLog log{a->manager->subscribe(), {}};
  auto unknown = run(a->manager->dial_device(stranger.id(), rt::CancellationToken()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ConnectionError::Kind::NotTrusted);
  EXPECT_EQ(unknown.error().display(),
            "device " + identity::encode_device_id(stranger.id()) + " is not trusted \u2014 pair it first");
  ASSERT_TRUE(a->trust.set_blocked(b->id(), true));
  // The manager takes up the block some time after the store has changed. Waiting for it, then
  // draining and clearing the log, keeps the Blocked event itself out of the check that the
  // refused dial changes no state.
  run_until([&] { return a->manager->state(b->id()) == S::Blocked; }, seconds(1));
  log.drain();
  log.events.clear();
  auto blocked = dial();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ConnectionError::Kind::Blocked);
  EXPECT_TRUE(log.states_of(b->id()).empty());
  EXPECT_TRUE(log.states_of(stranger.id()).empty());
  EXPECT_TRUE(b->inbound->empty());
}

TEST_F(DialTest, NoDialableEndpointFailsWithoutEnteringConnecting) {
  auto& c = make_device("c");
  // Stored QUIC and TCP endpoints, but only the memory transport is registered.
  ASSERT_TRUE(a->trust.insert(c.info(), {test::quic_endpoint({10, 0, 0, 1}, 1), test::tcp_endpoint({10, 0, 0, 1}, 2)}));
  // Trusted, but with an empty endpoint list. It has to end exactly like c, whose addresses exist
  // but have no transport to dial them: NoAddress, and no state event.
  auto& d = make_device("d");
  ASSERT_TRUE(a->trust.insert(d.info(), {}));
  EventLog log{a->manager->subscribe(), {}};
  for (const auto* device : {&c, &d}) {
    auto result = run(a->manager->dial_device(device->id(), rt::CancellationToken()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ConnectionError::Kind::NoAddress);
    EXPECT_EQ(result.error().display(), "no known address for " + identity::encode_device_id(device->id()));
    EXPECT_TRUE(log.states_of(device->id()).empty());
  }
}

TEST_F(DialTest, EndpointsAreRacedByKindThenStoredBeforeDiscovered) {
  // One list shared by the three scripted transports, so it records a single order across the
  // kinds instead of one order for each.
  auto attempts = std::make_shared<std::vector<PeerEndpoint>>();
  for (auto kind : {TransportKind::Quic, TransportKind::Tcp, TransportKind::Relay}) {
    // With no on_connect set, these transports refuse the attempt after noting it, which drives
    // the pass through its whole list.
    a->registry->register_transport(std::make_shared<test::ScriptedTransport>(kind, attempts));
  }
  auto& c = make_device("c");
  const PeerEndpoint tcp_a = test::tcp_endpoint({192, 168, 1, 10}, 1);
  const PeerEndpoint quic_b = test::quic_endpoint({192, 168, 1, 11}, 2);
  const PeerEndpoint quic_c = test::quic_endpoint({192, 168, 1, 12}, 3);
  const PeerEndpoint relay = {TransportKind::Relay, transport::PeerAddress::relay("https://relay.invalid", "t")};
  const PeerEndpoint nobody = test::memory_endpoint("nobody-listens");
  // Stored in an order that differs from the expected one, with the relay first, so the result
  // cannot come from simply walking the list.
  ASSERT_TRUE(a->trust.insert(c.info(), {relay, tcp_a, quic_b, nobody}));
  // Discovery adds quic_c and repeats tcp_a, which is stored already. The merged order is quic_b,
  // quic_c, tcp_a, relay: kind decides first, so the discovered QUIC address goes ahead of the
  // stored TCP one, and the repeated tcp_a is dialled once.
  a->manager->set_endpoint_source([&](const identity::DeviceId&) { return std::vector{quic_c, tcp_a}; });
  EventLog log{a->manager->subscribe(), {}};
  auto result = run(a->manager->dial_device(c.id(), rt::CancellationToken()));
  ASSERT_FALSE(result);
  // Nothing answered: that is the reason, with every endpoint tried behind
  // it, not the error of whichever happened to fail last.
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::Unreachable);
  const std::string text = result.error().display();
  EXPECT_TRUE(text.starts_with("device " + identity::encode_device_id(c.id()) + " is not reachable; tried ")) << text;
  for (const auto& e : {nobody, quic_b, quic_c, tcp_a, relay}) {
    EXPECT_NE(text.find(transport::to_string(e) + ": peer refused: nobody"), std::string::npos) << text;
  }
  // The memory endpoint (refused by the memory transport) is not in the
  // scripted log; the others came in rank order, stored before discovered.
  EXPECT_EQ(*attempts, (std::vector{quic_b, quic_c, tcp_a, relay}));
  // No connection was made, so there was no handshake and Authenticating is missing between the
  // two states.
  EXPECT_EQ(log.states_of(c.id()), (std::vector{S::Connecting, S::Disconnected}));
}

TEST_F(DialTest, AnotherDeviceAtTheAddressIsDroppedAndTheRestTried) {
  auto& c = other_device("c-place");
  // Stores a new endpoint list for b with c's address ahead of the right one, so the pass meets c
  // before it can reach b.
  ASSERT_TRUE(a->trust.insert(b->info(), {test::memory_endpoint("c-place"), b_at}));
  log::CaptureSink capture;
  auto result = dial();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->peer().device_id, b->id());
  const auto reached = capture.find(kLogTarget, "reached another device, trying next endpoint");
  ASSERT_TRUE(reached);
  EXPECT_EQ(reached->value("endpoint"), "memory://c-place");
  EXPECT_EQ(reached->value("got"), identity::encode_device_id(c.id()));
  // c's side of that session heard why.
  ASSERT_EQ(c.inbound->size(), 1u);
  // The close has to travel to c's end first, so its reason is read only after the session there
  // has closed.
  run_until([&] { return c.inbound->front().is_closed(); }, seconds(1));
  EXPECT_EQ(c.inbound->front().close_reason(), "peer closed: unexpected device");
  // The endpoint that worked now comes first.
  EXPECT_EQ(a->trust.get(b->id())->endpoints.front(), b_at);
  EXPECT_EQ(a->manager->state(b->id()), S::Connected);
}

TEST_F(DialTest, OnlyEndpointReachingAnotherDeviceFailsWithWrongDevice) {
  auto& c = other_device("c-place");
  // Without b_at in the list there is nothing to go on to, so the mismatch itself becomes the
  // result of the pass.
  ASSERT_TRUE(a->trust.insert(b->info(), {test::memory_endpoint("c-place")}));
  EventLog log{a->manager->subscribe(), {}};
  auto result = dial();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::WrongDevice);
  EXPECT_EQ(result.error().display(),
            "reached " + identity::encode_device_id(c.id()) + " instead of " + identity::encode_device_id(b->id()));
  // Authenticating is entered although the dial fails: c was reached and its handshake finished,
  // and only then did its id turn out not to be b's.
  EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Authenticating, S::Disconnected}));
}

TEST_F(DialTest, EndpointWhoseHandshakeFailsIsDroppedAndTheNextRacedAlone) {
  // A device that `a` does not know: a's own check refuses it.
  auto& x = make_device("x");
  x.registry->register_transport(memory);
  (void)listen(x, memory, test::memory_endpoint("x"));
  // x comes first and is unknown to a. Unlike a paired device at the wrong address, it fails
  // inside the handshake, before there is a session whose device id could be compared.
  ASSERT_TRUE(a->trust.insert(b->info(), {test::memory_endpoint("x"), b_at}));
  log::CaptureSink capture;
  auto result = dial();
  ASSERT_TRUE(result) << result.error().display();
  // Exactly one failure: x is dropped from the list and not raced again beside b_at.
  EXPECT_EQ(capture.count(kLogTarget, "handshake failed, trying next endpoint"), 1u);
  const auto failed = capture.find(kLogTarget, "handshake failed, trying next endpoint");
  EXPECT_EQ(failed->value("endpoint"), "memory://x");
  EXPECT_EQ(failed->value("error"), "peer rejected: device is not paired");
  EXPECT_EQ(a->trust.get(b->id())->endpoints.front(), b_at);
}

TEST_F(DialTest, AStrangerAtOneAddressAndNobodyAtTheOtherIsNotReachable) {
  // A device that `a` does not know answers at x; nobody listens at "gone".
  auto& x = make_device("x");
  x.registry->register_transport(memory);
  (void)listen(x, memory, test::memory_endpoint("x"));
  // The two addresses fail at different stages: x accepts the connection and fails the handshake,
  // while "gone" refuses the connection itself.
  ASSERT_TRUE(a->trust.insert(b->info(), {test::memory_endpoint("x"), test::memory_endpoint("gone")}));
  auto result = dial();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::Unreachable);
  const std::string text = result.error().display();
  // Each address is listed with its own cause. The handshake failure carries the prefix "session
  // handshake", which tells it from the plain refusal of the other address.
  EXPECT_NE(text.find("memory://x: session handshake: peer rejected: device is not paired"), std::string::npos) << text;
  EXPECT_NE(text.find("memory://gone: peer refused: "), std::string::npos) << text;
}

TEST_F(DialTest, HandshakeFailingEverywhereEndsWithTheLastError) {
  auto& x = make_device("x");
  x.registry->register_transport(memory);
  (void)listen(x, memory, test::memory_endpoint("x"));
  (void)listen(x, memory, test::memory_endpoint("x2"));
  // `a` trusts x, but x does not know `a`: x's inbound road refuses.
  ASSERT_TRUE(a->trust.insert(x.info(), {}));
  // One device listens at both names, so the pass gets two failing handshakes, and neither address
  // is merely unreachable.
  ASSERT_TRUE(a->trust.insert(b->info(), {test::memory_endpoint("x"), test::memory_endpoint("x2")}));
  log::CaptureSink capture;
  EventLog log{a->manager->subscribe(), {}};
  auto result = dial();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::Session);
  EXPECT_EQ(result.error().display(), "session: peer error Unauthorized: device is not trusted");
  EXPECT_EQ(capture.count(kLogTarget, "handshake failed, trying next endpoint"), 2u);
  // Two handshakes ran, but Authenticating shows up once: going on to the next endpoint adds no
  // further state event.
  EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Authenticating, S::Disconnected}));
}

TEST_F(DialTest, ReportedEndpointMatchingNoEntryDropsTheFirst) {
  auto& c = other_device("c-place");
  auto attempts = std::make_shared<std::vector<PeerEndpoint>>();
  // Stands in for QUIC but passes its connections on to the memory transport, so the handshakes
  // and the device ids behind them are real.
  auto quic = std::make_shared<test::ScriptedTransport>(TransportKind::Quic, attempts);
  const PeerEndpoint q1 = test::quic_endpoint({10, 1, 1, 1}, 1);
  const PeerEndpoint q2 = test::quic_endpoint({10, 1, 1, 2}, 2);
  // q1 leads to c but reports an address written differently; q2 leads to b.
  quic->on_connect = [&](const PeerEndpoint& e, const rt::CancellationToken& cancel)
      -> rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> {
    // The lambda captures by reference, which holds because dial() finishes while these locals are
    // still alive.
    const bool first = e == q1;
    auto inner = co_await memory->connect(test::memory_endpoint(first ? "c-place" : "b"), cancel);
    if (!inner) co_return inner.error();
    co_return test::relabelled(std::move(*inner), first ? test::quic_endpoint({10, 9, 9, 9}, 9) : e);
  };
  a->registry->register_transport(quic);
  ASSERT_TRUE(a->trust.insert(b->info(), {q1, q2}));
  auto result = dial();
  ASSERT_TRUE(result) << result.error().display();
  // The unmatched report cost the first entry, q1. Had nothing been dropped, q1 would appear here
  // again; had q2 been dropped, b could not have been reached.
  EXPECT_EQ(*attempts, (std::vector{q1, q2}));
  EXPECT_EQ(c.inbound->size(), 1u);
}

TEST_F(DialTest, CancelWhileWaitingForTheLockChangesNoState) {
  // The test takes b's dial lock and keeps it to the end, so the pass below can never get past
  // waiting for it.
  auto held = run(a->manager->dial_lock(b->id())->lock());
  ASSERT_TRUE(held);
  EventLog log{a->manager->subscribe(), {}};
  rt::CancellationToken cancel;
  auto pass = rt::spawn(ex(), a->manager->dial_device(b->id(), cancel));
  pass_time(seconds(5));
  // Still waiting after five seconds, so the end that follows is due to the cancellation.
  EXPECT_FALSE(pass.is_finished());
  cancel.cancel();
  run_until([&] { return pass.is_finished(); }, seconds(1));
  auto result = run(pass.join());
  // Two results are nested here: the outer one tells whether the task could be joined, the inner
  // one is the answer of the dial.
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().display(), "transport: operation cancelled");
  // The state is entered only under the lock, so a pass cancelled before that has nothing to undo
  // and publishes nothing.
  EXPECT_TRUE(log.states_of(b->id()).empty());
  EXPECT_TRUE(b->inbound->empty());
}

TEST_F(DialTest, CancelDuringTheHandshakeEndsThePassDisconnected) {
  // Someone listens at "silent" but never answers the handshake.
  auto silent = run(memory->listen(test::memory_endpoint("silent")));
  ASSERT_TRUE(silent);
  // The silent address comes first and b's working one second. A pass that carried on after the
  // cancellation would reach b and show up in its inbound list.
  ASSERT_TRUE(a->trust.insert(b->info(), {test::memory_endpoint("silent"), b_at}));
  EventLog log{a->manager->subscribe(), {}};
  rt::CancellationToken cancel;
  auto pass = rt::spawn(ex(), a->manager->dial_device(b->id(), cancel));
  // Authenticating shows that the connection exists and the handshake has begun, so the
  // cancellation lands there and not in the race.
  run_until([&] { return a->manager->state(b->id()) == S::Authenticating; }, seconds(5));
  pass_time(seconds(3));
  cancel.cancel();
  run_until([&] { return pass.is_finished(); }, seconds(1));
  auto result = run(pass.join());
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), ConnectionError::Kind::Session);
  // The "session:" prefix shows where the cancellation struck; a pass cancelled during the race or
  // at the lock reports the transport error alone.
  EXPECT_EQ(result->error().display(), "session: transport: operation cancelled");
  EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Authenticating, S::Disconnected}));
  EXPECT_TRUE(b->inbound->empty());  // the rest was not tried
  run((*silent)->close());
}

TEST_F(DialTest, CancelDuringTheRaceEndsThePassDisconnected) {
  auto attempts = std::make_shared<std::vector<PeerEndpoint>>();
  auto quic = std::make_shared<test::ScriptedTransport>(TransportKind::Quic, attempts);
  quic->on_connect = test::never_answers;
  a->registry->register_transport(quic);
  ASSERT_TRUE(a->trust.insert(b->info(), {test::quic_endpoint({10, 1, 1, 1}, 1)}));
  rt::CancellationToken cancel;
  auto pass = rt::spawn(ex(), a->manager->dial_device(b->id(), cancel));
  // The recorded attempt proves that the race is under way. Cancelling earlier could end the pass
  // before it had dialled anything.
  run_until([&] { return !attempts->empty(); }, seconds(1));
  cancel.cancel();
  run_until([&] { return pass.is_finished(); }, seconds(1));
  auto result = run(pass.join());
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().display(), "transport: operation cancelled");
  // This pass had already entered Connecting, so it has to lead the state back to Disconnected,
  // unlike one cancelled at the lock.
  EXPECT_EQ(a->manager->state(b->id()), S::Disconnected);
}

TEST_F(DialTest, TwoPassesForOneDeviceShareOneConnection) {
  // Both passes are started before either is waited for. The lock for b lets one through at a
  // time, and the second then finds the first one's live session and returns it.
  auto first = rt::spawn(ex(), a->manager->dial_device(b->id(), rt::CancellationToken()));
  auto second = rt::spawn(ex(), a->manager->dial_device(b->id(), rt::CancellationToken()));
  run_until([&] { return first.is_finished() && second.is_finished(); }, seconds(5));
  auto r1 = run(first.join());
  auto r2 = run(second.join());
  ASSERT_TRUE(r1 && *r1);
  ASSERT_TRUE(r2 && *r2);
  EXPECT_EQ((*r1)->session_id(), (*r2)->session_id());
  // The condition is never true, so this just lets 100 ms pass, giving a second session time to
  // arrive at b before they are counted.
  run_until([] { return false; }, milliseconds(100));
  EXPECT_EQ(b->inbound->size(), 1u);
}

TEST_F(DialTest, DeviceThatNoLongerTrustsUsIsMarkedUntilASessionComesUp) {
  // Only b forgets the pairing. a still trusts b and dials, and the refusal comes from b's side.
  ASSERT_TRUE(b->trust.remove(a->id()));
  test::EventLog log{a->manager->subscribe(), {}};
  auto refused = run(a->manager->connect(b->id(), rt::CancellationToken(), 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "session: peer error Unauthorized: device is not trusted");
  EXPECT_TRUE(a->manager->removed_us(b->id()));
  EXPECT_EQ(a->manager->state(b->id()), ConnectionState::Disconnected);
  // It answered: no memory of it as unreachable; the next connect dials.
  log.drain();
  log.events.clear();
  auto again = run(a->manager->connect(b->id(), rt::CancellationToken(), 1));
  ASSERT_FALSE(again);
  // State events show that the second connect really dialled instead of repeating a remembered
  // failure.
  EXPECT_FALSE(log.states_of(b->id()).empty());
  // Paired again: the session clears the mark.
  pair(*a, *b, {b_at}, {});
  auto reached = run(a->manager->connect(b->id(), rt::CancellationToken(), 1));
  ASSERT_TRUE(reached) << reached.error().display();
  EXPECT_FALSE(a->manager->removed_us(b->id()));
}

TEST_F(DialTest, PeerRecordFollowsTheNameItsSessionAnnounces) {
  // a knows b by the name it had when they paired; b calls itself "b" now.
  identity::DeviceInfo old_info = b->info();
  // Only the name differs; the device id stays b's, so the insert below changes b's existing
  // record.
  old_info.device_name = "Old name";
  ASSERT_TRUE(a->trust.insert(old_info, {b_at}));
  auto reached = run(a->manager->connect(b->id(), rt::CancellationToken(), 1));
  ASSERT_TRUE(reached) << reached.error().display();
  // The record may be updated a little after connect returns, so the test waits for the new name.
  ASSERT_TRUE(run_until([&] { return a->trust.get(b->id())->info.device_name == "b"; }, seconds(5)));
  EXPECT_EQ(a->trust.get(b->id())->display_name, "b");
  // Without this the next connect would be answered with the live session, and b would not
  // announce its name again.
  run(a->manager->disconnect(b->id()));
  // A name the user gave it stays; its own name still follows.
  ASSERT_TRUE(a->trust.rename(b->id(), "Kitchen"));
  // Puts the outdated device name back. The rename is then repeated, so the user's name is in
  // place whatever the insert did to it.
  ASSERT_TRUE(a->trust.insert(old_info, {b_at}));
  ASSERT_TRUE(a->trust.rename(b->id(), "Kitchen"));
  pass_time(seconds(1));
  auto again = run(a->manager->connect(b->id(), rt::CancellationToken(), 1));
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_TRUE(run_until([&] { return a->trust.get(b->id())->info.device_name == "b"; }, seconds(5)));
  // The two names part here: device_name follows the session, while display_name keeps what the
  // user chose.
  EXPECT_EQ(a->trust.get(b->id())->display_name, "Kitchen");
}

}  // namespace
}  // namespace vhb::connection
