// The manager's own rules: adopting sessions, the supersede rule and the
// retirement of losers, stale inbound sessions, the trust watch, shutdown,
// endpoints and dial locks.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "connection/connection_manager.hpp"
#include "connection/endpoint_source.hpp"
#include "connection/tests/connection_test_support.hpp"
#include "connection/trust_store_verifier.hpp"
#include "discovery/discovery.hpp"
#include "log/capture.hpp"
#include "session/control_stream.hpp"

namespace vhb::connection {
namespace {

using S = ConnectionState;
using session::Session;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Device;
using test::EventLog;

// In each SessionPair the two ends are the same session seen from either device, so a test can act
// on one end and check what arrives at the other. The manager under test is a's, and the end to
// hand it depends on who dialled.
struct ManagerTest : test::ConnectionFixture {
  // `a` is this device, `b` its paired peer.
  Device* a = nullptr;
  Device* b = nullptr;
  void SetUp() override {
    a = &make_device("a");
    b = &make_device("b");
    pair(*a, *b);
  }
  // A session that `b` dialled: `at_acceptor` is what `a`'s inbound road hands over.
  SessionPair from_b() { return session_pair(*b, *a); }
  // A session that `a` itself set up with `b`: `at_dialer` is a's side.
  SessionPair from_a() { return session_pair(*a, *b); }
  // Closing may need turns of the loop, so this waits up to a second on the clock before it
  // compares. A session still open gives false, whatever its reason.
  bool closed_with(const Session& s, std::string_view reason) {
    run_until([&] { return s.is_closed(); }, seconds(1));
    return s.is_closed() && s.close_reason() == reason;
  }
  void close(const Session& s, std::string reason) { run(s.close(std::move(reason))); }
};

TEST_F(ManagerTest, InboundSessionIsInstalledAndSupervisedUntilItEnds) {
  log::CaptureSink capture;
  EventLog log{a->manager->subscribe(), {}};
  auto p = from_b();
  Session adopted = a->manager->adopt_session(p.at_acceptor, clock.now());
  // adopt_session() returns the session that serves the device after the choice, which need not be
  // the one passed in. Here there is no rival, so it is.
  EXPECT_TRUE(adopted.same_as(p.at_acceptor));
  ASSERT_TRUE(a->manager->session(b->id()));
  EXPECT_TRUE(a->manager->session(b->id())->same_as(p.at_acceptor));
  EXPECT_EQ(a->manager->state(b->id()), S::Connected);
  // Disconnected to Connected is outside the table: logged and applied.
  EXPECT_EQ(capture.count(kLogTarget, "state transition coerced"), 1u);
  EXPECT_EQ(log.sessions_up(), std::vector<session::SessionId>{p.at_acceptor.session_id()});
  // The trust store's grants are on the session.
  const auto stored = a->trust.get(b->id());
  ASSERT_TRUE(stored);
  // The session pair is made outside the manager, so the grants found here show that adoption
  // looked them up and put them on the session.
  EXPECT_EQ(p.at_acceptor.grants(), stored->grants);

  // Closed at the far end, so a's manager has to notice by supervising the session; nothing tells
  // it directly. The prefix in the reported reason marks a close by the peer.
  close(p.at_dialer, "bye");  // the peer ends it
  run_until([&] { return !log.sessions_down().empty(); }, seconds(5));
  EXPECT_EQ(log.sessions_down(), std::vector<std::string>{"peer closed: bye"});
  EXPECT_FALSE(a->manager->session(b->id()));
  EXPECT_EQ(a->manager->state(b->id()), S::Disconnected);
}

// Both sessions were dialled by b, so the ids play no part and the newer one wins. The older is
// kept open for ten seconds, which lets work already running on it finish.
TEST_F(ManagerTest, SecondSessionFromTheSameSideReplacesTheFirstWhichIsRetiredAfterTenSeconds) {
  EventLog log{a->manager->subscribe(), {}};
  auto first = from_b();
  auto second = from_b();
  a->manager->adopt_session(first.at_acceptor, clock.now());
  Session adopted = a->manager->adopt_session(second.at_acceptor, clock.now());
  EXPECT_TRUE(adopted.same_as(second.at_acceptor));
  EXPECT_TRUE(a->manager->session(b->id())->same_as(second.at_acceptor));
  // Both were announced: the newcomer, and the loser that goes on serving for now.
  const auto up = log.sessions_up();
  // One announcement comes from the first adoption and two from the second, the newcomer and the
  // loser, so three in all, two of them with the first session's id.
  EXPECT_EQ(up.size(), 3u);
  EXPECT_EQ(std::count(up.begin(), up.end(), first.at_acceptor.session_id()), 2);
  ASSERT_EQ(a->manager->superseded_sessions().size(), 1u);

  // 9.9 s and then 10.1 s after the replacement: the two checks close in on the ten seconds from
  // both sides.
  pass_time(milliseconds(9900));
  EXPECT_FALSE(first.at_acceptor.is_closed());
  pass_time(milliseconds(200));
  EXPECT_TRUE(closed_with(first.at_acceptor, "superseded"));
  // The reason travels to the other end, so the peer can tell a retired session from a lost one.
  EXPECT_TRUE(closed_with(first.at_dialer, "peer closed: superseded"));
  run_until([&] { return a->manager->superseded_sessions().empty(); }, seconds(1));
  EXPECT_TRUE(a->manager->superseded_sessions().empty());
  // A replaced session that ends changes nothing and reports nothing.
  EXPECT_TRUE(log.sessions_down().empty());
  EXPECT_EQ(a->manager->state(b->id()), S::Connected);
  EXPECT_FALSE(second.at_acceptor.is_closed());
}

TEST_F(ManagerTest, SupersededSessionThatEndsByItselfIsNotClosedAgain) {
  auto first = from_b();
  auto second = from_b();
  a->manager->adopt_session(first.at_acceptor, clock.now());
  a->manager->adopt_session(second.at_acceptor, clock.now());
  pass_time(seconds(2));
  close(first.at_dialer, "moving on");
  // The loser leaves the list within a second of its end, at about 3 s, and does not stay until
  // the ten seconds are over.
  run_until([&] { return a->manager->superseded_sessions().empty(); }, seconds(1));
  EXPECT_TRUE(a->manager->superseded_sessions().empty());
  // The peer's reason is still there; a second close by the manager would be expected to say
  // "superseded".
  EXPECT_EQ(first.at_acceptor.close_reason(), "peer closed: moving on");
}

// Both adoptions are from the same side, so the rule alone would say that the newer replaces the
// older. As they are one session, that would retire and later close the session in use.
TEST_F(ManagerTest, SameSessionAdoptedTwiceStaysWithoutALoser) {
  auto p = from_b();
  a->manager->adopt_session(p.at_acceptor, clock.now());
  Session again = a->manager->adopt_session(p.at_acceptor, clock.now());
  EXPECT_TRUE(again.same_as(p.at_acceptor));
  EXPECT_TRUE(a->manager->superseded_sessions().empty());
  EXPECT_TRUE(a->manager->session(b->id())->same_as(p.at_acceptor));
}

// The clash of a session this device initiated with one the peer initiated,
// from both devices' points of view and in both orders.
struct ClashCase {
  // Whether the device under test has the smaller id, and whether its own session is adopted
  // before the peer's.
  bool local_is_smaller;
  bool own_first;
};

void PrintTo(const ClashCase& c, std::ostream* out) {
  *out << (c.local_is_smaller ? "smaller" : "larger") << (c.own_first ? ", own first" : ", theirs first");
}

struct ClashTest : test::ConnectionFixture, ::testing::WithParamInterface<ClashCase> {};

TEST_P(ClashTest, BothDevicesKeepTheSessionOfTheSmallerDevice) {
  const auto c = GetParam();
  auto& x = make_device("x");
  auto& y = make_device("y");
  pair(x, y);
  // Ids differ from device to device and are not chosen here, so the roles are assigned by
  // comparing them. If x is the smaller and the case wants the larger, `true == false` picks y.
  Device& local = (x.id() < y.id()) == c.local_is_smaller ? x : y;
  Device& peer = &local == &x ? y : x;
  EventLog log{local.manager->subscribe(), {}};

  auto own = session_pair(local, peer);     // local initiated
  auto theirs = session_pair(peer, local);  // the peer initiated
  // The session initiated by the smaller device wins. Seen from `local`, that is the end it
  // dialled if it is the smaller, else the end it accepted.
  const Session& expected_winner = c.local_is_smaller ? own.at_dialer : theirs.at_acceptor;
  const Session& expected_loser = c.local_is_smaller ? theirs.at_acceptor : own.at_dialer;

  // The two roads differ in what they record: a session adopted through adopt_usb_session() counts
  // as initiated here, one through adopt_session() as initiated by the peer. The clash rule
  // depends on that mark.
  auto adopt_own = [&] { return local.manager->adopt_usb_session(own.at_dialer); };
  auto adopt_theirs = [&] { return local.manager->adopt_session(theirs.at_acceptor, clock.now()); };
  Session first_result = c.own_first ? adopt_own() : adopt_theirs();
  // Counted between the two adoptions, so that a newcomer that loses can be shown to add nothing.
  const auto states_before = log.states_of(peer.id()).size();
  Session second_result = c.own_first ? adopt_theirs() : adopt_own();

  // The second call returns the winner even when it was handed the loser, so the caller must go on
  // with the returned session and not with its own.
  EXPECT_TRUE(second_result.same_as(expected_winner));
  EXPECT_TRUE(local.manager->session(peer.id())->same_as(expected_winner));
  ASSERT_EQ(local.manager->superseded_sessions().size(), 1u);
  EXPECT_TRUE(local.manager->superseded_sessions()[0].same_as(expected_loser));
  // True in two of the four cases: the smaller device with its own session first, and the larger
  // one with the peer's first.
  const bool older_won = first_result.same_as(expected_winner);
  if (older_won) {
    // The newcomer lost: no state change for it.
    EXPECT_EQ(log.states_of(peer.id()).size(), states_before);
  }
  // Longer than the ten seconds a loser is kept, so by now it is closed and the winner has
  // outlived it.
  pass_time(seconds(11));
  EXPECT_TRUE(expected_loser.is_closed());
  EXPECT_FALSE(expected_winner.is_closed());
  EXPECT_EQ(local.manager->state(peer.id()), S::Connected);
  // A loser that was never current ends without a SessionDown.
  EXPECT_TRUE(log.sessions_down().empty());
}

INSTANTIATE_TEST_SUITE_P(Clashes, ClashTest,
                         ::testing::Values(ClashCase{true, true}, ClashCase{true, false}, ClashCase{false, true},
                                           ClashCase{false, false}),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores only, so the text
                           // of PrintTo with its comma and spaces would not do here.
                           return std::string(info.param.local_is_smaller ? "Smaller" : "Larger") +
                                  (info.param.own_first ? "OwnFirst" : "TheirsFirst");
                         });

// A peer started again dials anew while this device still holds the session
// it lost: the choice keeps the old one, which no longer answers, so the
// newcomer takes its place within the probe's limit and stays.
TEST_F(ManagerTest, ANewcomerReplacesTheKeptSessionItsPeerNoLongerAnswersOn) {
  auto& x = make_device("x");
  auto& y = make_device("y");
  pair(x, y);
  // The smaller device is taken as `local`, so the session it initiated wins over whatever the
  // peer dials later. With the larger one the newcomer would win at once and no probe would be
  // needed.
  Device& local = x.id() < y.id() ? x : y;
  Device& peer = &local == &x ? y : x;
  // Shared with the session pair. Setting it later stops the traffic without closing anything, so
  // `local` gets no sign that the peer has gone.
  auto stall = std::make_shared<bool>(false);
  auto old = session_pair(local, peer, stall);  // local initiated: kept by the choice
  local.manager->adopt_usb_session(old.at_dialer);
  *stall = true;  // the peer has gone and lost it
  pass_time(seconds(5));
  EventLog log{local.manager->subscribe(), {}};
  auto newcomer = session_pair(peer, local);
  Session result = local.manager->adopt_session(newcomer.at_acceptor, clock.now());
  EXPECT_TRUE(result.same_as(old.at_dialer));  // the choice itself is unchanged
  const auto start = clock.now();
  run_until([&] { return old.at_dialer.is_closed(); }, seconds(5));
  // The old session gets its full time to answer before it is given up, and the end must still
  // come in under 4 s.
  EXPECT_GE(clock.now() - start, session::kPeerAnswerLimit);
  EXPECT_LT(clock.now() - start, seconds(4));
  EXPECT_EQ(old.at_dialer.close_reason(), "keepalive timeout");
  // The newcomer moved up when the old session ended, without a second adoption and without
  // passing through the list of superseded ones.
  ASSERT_TRUE(local.manager->session(peer.id()));
  EXPECT_TRUE(local.manager->session(peer.id())->same_as(newcomer.at_acceptor));
  EXPECT_TRUE(local.manager->superseded_sessions().empty());
  // Past the ten seconds again: a retirement left over from when the newcomer had lost would close
  // it here.
  pass_time(seconds(11));
  EXPECT_FALSE(newcomer.at_acceptor.is_closed());
  EXPECT_EQ(local.manager->state(peer.id()), S::Connected);
  // The device never went down: the old session's end is not reported.
  EXPECT_TRUE(log.sessions_down().empty());
}

// A handshake can be under way while the user disconnects. The instant it began travels with the
// session, and one from before the disconnect must not bring the device back.
TEST_F(ManagerTest, InboundSessionThatBeganBeforeADisconnectIsClosed) {
  EventLog log{a->manager->subscribe(), {}};
  auto early = from_b();
  const rt::Instant began = clock.now();
  run(a->manager->disconnect(b->id()));  // no session: only the instant is marked
  EXPECT_EQ(a->manager->state(b->id()), S::Disconnected);
  EXPECT_TRUE(log.states_of(b->id()).empty());  // it was Disconnected already

  // The session is handed back although it is being closed, so a returned session is no proof that
  // it was installed.
  Session adopted = a->manager->adopt_session(early.at_acceptor, began);
  EXPECT_TRUE(adopted.same_as(early.at_acceptor));
  EXPECT_TRUE(closed_with(early.at_acceptor, "disconnected"));
  EXPECT_FALSE(a->manager->session(b->id()));
  EXPECT_EQ(a->manager->state(b->id()), S::Disconnected);
  EXPECT_TRUE(log.sessions_up().empty());

  // Moves the clock past the instant marked by the disconnect, so the next session clearly began
  // after it and is accepted.
  clock.advance(milliseconds(1));
  auto late = from_b();
  a->manager->adopt_session(late.at_acceptor, clock.now());
  EXPECT_TRUE(a->manager->session(b->id())->same_as(late.at_acceptor));
  EXPECT_EQ(a->manager->state(b->id()), S::Connected);
}

TEST_F(ManagerTest, DisconnectClosesTheSessionWithoutASessionDown) {
  EventLog log{a->manager->subscribe(), {}};
  auto p = from_b();
  a->manager->adopt_session(p.at_acceptor, clock.now());
  run(a->manager->disconnect(b->id()));
  EXPECT_TRUE(closed_with(p.at_acceptor, "disconnected by user"));
  EXPECT_TRUE(closed_with(p.at_dialer, "peer closed: disconnected by user"));
  EXPECT_EQ(a->manager->state(b->id()), S::Disconnected);
  pass_time(seconds(1));
  // The user asked for this end, so it is not reported as a loss even after a second in which the
  // supervision could have noticed it.
  EXPECT_TRUE(log.sessions_down().empty());
  // A dialled session is never refused as stale.
  auto mine = from_a();
  // This road takes no starting instant, so there is nothing to compare with the disconnect before
  // it.
  a->manager->adopt_usb_session(mine.at_dialer);
  EXPECT_TRUE(a->manager->session(b->id())->same_as(mine.at_dialer));
}

// One change to the trust store with what it must lead to: the reason given to the closed sessions
// and the state the device is left in. Both suites below use it, one through the watch and one
// through adoption.
struct TrustChangeCase {
  std::string name;
  bool block;
  std::string reason;
  S state;
};

void PrintTo(const TrustChangeCase& c, std::ostream* out) { *out << c.name; }

struct TrustWatchTest : ManagerTest, ::testing::WithParamInterface<TrustChangeCase> {};

// A superseded session still works for up to ten seconds, so closing the current one alone would
// leave a revoked or blocked device a way in.
TEST_P(TrustWatchTest, ClosesTheCurrentAndTheSupersededSessions) {
  const auto c = GetParam();
  auto first = from_b();
  auto second = from_b();
  a->manager->adopt_session(first.at_acceptor, clock.now());
  a->manager->adopt_session(second.at_acceptor, clock.now());
  ASSERT_EQ(a->manager->superseded_sessions().size(), 1u);
  if (c.block) {
    ASSERT_TRUE(a->trust.set_blocked(b->id(), true));
  } else {
    ASSERT_TRUE(a->trust.remove(b->id()));
  }
  // The store change returns before the sessions are closed; the manager's watch does that in
  // later turns of the loop.
  run_until([&] { return first.at_acceptor.is_closed() && second.at_acceptor.is_closed(); }, seconds(5));
  EXPECT_EQ(second.at_acceptor.close_reason(), c.reason);
  EXPECT_EQ(first.at_acceptor.close_reason(), c.reason);
  // The state may settle a little after the sessions close, so it gets a wait of its own.
  run_until([&] { return a->manager->state(b->id()) == c.state; }, seconds(1));
  EXPECT_EQ(a->manager->state(b->id()), c.state);
  EXPECT_TRUE(a->manager->superseded_sessions().empty());
  EXPECT_FALSE(a->manager->session(b->id()));
}

INSTANTIATE_TEST_SUITE_P(Changes, TrustWatchTest,
                         ::testing::Values(TrustChangeCase{"Removed", false, "trust revoked", S::Disconnected},
                                           TrustChangeCase{"Blocked", true, "device blocked", S::Blocked}),
                         [](const auto& info) { return info.param.name; });

// The trust check of adopt_session itself: the store changed before the
// manager's watch got to it (here: in the same turn).
struct RefusedAdoptTest : ManagerTest, ::testing::WithParamInterface<TrustChangeCase> {
  // Does not run the loop, so the manager's watch has not seen the change when adoption follows.
  // It returns void because ASSERT_TRUE can be used only in such a function.
  void change_trust(const TrustChangeCase& c) {
    if (c.block) {
      ASSERT_TRUE(a->trust.set_blocked(b->id(), true));
    } else {
      ASSERT_TRUE(a->trust.remove(b->id()));
    }
  }
};

// The newer session wins by the rule and pushes the older one aside, and then the trust check
// refuses it. The older one is no longer current at that point but has to be closed with the same
// reason.
TEST_P(RefusedAdoptTest, OlderSessionDisplacedByARefusedOneIsClosedToo) {
  const auto c = GetParam();
  auto older = from_b();
  a->manager->adopt_session(older.at_acceptor, clock.now());
  auto newer = from_b();
  change_trust(c);
  Session adopted = a->manager->adopt_session(newer.at_acceptor, clock.now());
  EXPECT_TRUE(adopted.same_as(newer.at_acceptor));
  run_until([&] { return older.at_acceptor.is_closed() && newer.at_acceptor.is_closed(); }, seconds(5));
  EXPECT_EQ(newer.at_acceptor.close_reason(), c.reason);
  EXPECT_EQ(older.at_acceptor.close_reason(), c.reason);
  // Gives the watch time to act on the same change as well; state and sessions must come out the
  // same.
  pass_time(seconds(1));
  EXPECT_EQ(a->manager->state(b->id()), c.state);
  EXPECT_FALSE(a->manager->session(b->id()));
  EXPECT_TRUE(a->manager->superseded_sessions().empty());
}

// The reverse of the test above: here the older session wins, so the refused newcomer was not
// going to be installed anyway. It still has to be closed and not left open as a superseded one.
TEST_P(RefusedAdoptTest, RefusedNewcomerThatLostTheChoiceIsClosedToo) {
  const auto c = GetParam();
  // `a` keeps its own session when it is the smaller device, else the peer's:
  // make the older one win either way.
  const bool a_smaller = a->id() < b->id();
  auto own = from_a();
  auto theirs = from_b();
  if (a_smaller) {
    a->manager->adopt_usb_session(own.at_dialer);
  } else {
    a->manager->adopt_session(theirs.at_acceptor, clock.now());
  }
  const Session& newcomer = a_smaller ? theirs.at_acceptor : own.at_dialer;
  const Session& older = a_smaller ? own.at_dialer : theirs.at_acceptor;
  change_trust(c);
  // The newcomer is what comes back, although the older session won the choice: with the device
  // refused there is no winner to return.
  Session adopted = a_smaller ? a->manager->adopt_session(theirs.at_acceptor, clock.now())
                              : a->manager->adopt_usb_session(own.at_dialer);
  EXPECT_TRUE(adopted.same_as(newcomer));
  run_until([&] { return older.is_closed() && newcomer.is_closed(); }, seconds(5));
  EXPECT_EQ(older.close_reason(), c.reason);
  EXPECT_EQ(newcomer.close_reason(), c.reason);
  pass_time(seconds(1));
  EXPECT_EQ(a->manager->state(b->id()), c.state);
  // `own` was adopted in either case, as the older one or as the newcomer. Its mark as initiated
  // here has to go with it, or it would stay in the manager for a session that is over.
  EXPECT_FALSE(a->manager->initiated_here(own.at_dialer.session_id()));
}

INSTANTIATE_TEST_SUITE_P(Changes, RefusedAdoptTest,
                         ::testing::Values(TrustChangeCase{"Removed", false, "trust revoked", S::Disconnected},
                                           TrustChangeCase{"Blocked", true, "device blocked", S::Blocked}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ManagerTest, SessionEndingWhileBlockedKeepsTheStateButStillReportsTheEnd) {
  EventLog log{a->manager->subscribe(), {}};
  auto p = from_b();
  a->manager->adopt_session(p.at_acceptor, clock.now());
  // Sets the state alone and leaves the trust store as it was, so the watch has no reason to close
  // the session and the peer's close is what ends it.
  a->manager->transition(b->id(), S::Blocked);
  close(p.at_dialer, "gone");
  run_until([&] { return !log.sessions_down().empty(); }, seconds(5));
  EXPECT_EQ(log.sessions_down(), std::vector<std::string>{"peer closed: gone"});
  // An ending session normally leaves the device Disconnected; doing so here would undo the block
  // in the state that others see.
  EXPECT_EQ(a->manager->state(b->id()), S::Blocked);
  EXPECT_FALSE(a->manager->session(b->id()));
}

TEST_F(ManagerTest, CloseAllEndsCurrentAndSupersededSessionsAndLeavesStates) {
  EventLog log{a->manager->subscribe(), {}};
  auto first = from_b();
  auto second = from_b();
  a->manager->adopt_session(first.at_acceptor, clock.now());
  a->manager->adopt_session(second.at_acceptor, clock.now());
  const auto states_before = log.states_of(b->id());
  run(a->manager->close_all());
  EXPECT_TRUE(closed_with(first.at_acceptor, "shutting down"));
  EXPECT_TRUE(closed_with(second.at_acceptor, "shutting down"));
  EXPECT_TRUE(closed_with(second.at_dialer, "peer closed: shutting down"));
  pass_time(seconds(1));
  EXPECT_EQ(a->manager->state(b->id()), S::Connected);
  // Shutdown is no news about the device, so the state stays Connected and subscribers get neither
  // a state change nor a SessionDown.
  EXPECT_EQ(log.states_of(b->id()), states_before);
  EXPECT_TRUE(log.sessions_down().empty());
  EXPECT_TRUE(a->manager->superseded_sessions().empty());
}

TEST_F(ManagerTest, CloseAllClosesStuckSessionsTogether) {
  auto stall = std::make_shared<bool>(false);
  // Both pairs share one flag, so a single switch blocks the two of them at the same moment.
  auto first = session_pair(*b, *a, stall);
  auto second = session_pair(*b, *a, stall);
  a->manager->adopt_session(first.at_acceptor, clock.now());
  a->manager->adopt_session(second.at_acceptor, clock.now());
  *stall = true;  // b no longer reads
  // Enough small frames to fill each connection's send queue behind the
  // stalled pipe: each Close then waits its whole bound.
  std::vector<rt::TaskHandle<void>> fillers;
  for (const auto* s : {&first.at_acceptor, &second.at_acceptor}) {
    auto stream = run(s->connection()->open_stream());
    ASSERT_TRUE(stream);
    // The stream goes in as a parameter because parameters live in the coroutine's frame. A
    // capture would belong to the temporary lambda and be gone once the task resumes.
    fillers.push_back(rt::spawn(ex(), [](transport::TransportStream st) -> rt::Task<void> {
      const std::uint8_t one[] = {1};
      for (int i = 0; i < 1000; ++i) {
        // A write that fails ends the filler: closing the session breaks its stream, and that is
        // expected here.
        if (!co_await st.writer->write_some(one)) co_return;
      }
    }(std::move(*stream))));
  }
  // Lets the fillers write until they are stuck; without this turn the queues would still be empty
  // when the closing starts.
  run_ready();
  const auto before = clock.now();
  run(a->manager->close_all());
  EXPECT_TRUE(closed_with(first.at_acceptor, "shutting down"));
  EXPECT_TRUE(closed_with(second.at_acceptor, "shutting down"));
  // Closing one after the other would take two full waits. Less than that means the waits ran side
  // by side.
  EXPECT_LT(clock.now() - before, 2 * session::kSessionCloseWait) << "one bound for all, not one each";
}

TEST_F(ManagerTest, GrantChangesReachTheLiveSessionAtOnce) {
  auto p = from_b();
  a->manager->adopt_session(p.at_acceptor, clock.now());
  // The grant has to be something other than Deny beforehand, else the check after the change
  // would prove nothing.
  ASSERT_NE(p.at_acceptor.grants().at(protocol::Capability::Clipboard), protocol::Grant::Deny);
  ASSERT_TRUE(a->trust.set_grant(b->id(), protocol::Capability::Clipboard, trust::Grant::Deny));
  // No turn of the loop in between: the hook ran synchronously.
  EXPECT_EQ(p.at_acceptor.grants().at(protocol::Capability::Clipboard), protocol::Grant::Deny);
  EXPECT_FALSE(p.at_acceptor.is_closed());
}

// The hook also runs for a device without a session. It must find nothing to update there, and not
// create a state or an entry for it.
TEST_F(ManagerTest, GrantChangeWithoutASessionChangesNothing) {
  EventLog log{a->manager->subscribe(), {}};
  ASSERT_TRUE(a->trust.set_grant(b->id(), protocol::Capability::Clipboard, trust::Grant::Ask));
  pass_time(seconds(1));
  EXPECT_TRUE(log.states_of(b->id()).empty());
  EXPECT_FALSE(a->manager->session(b->id()));
}

TEST_F(ManagerTest, VerifierAnswersByTheTrustStore) {
  auto verifier = a->manager->trust_store_verifier();
  auto trusted = run(verifier->verify(b->info()));
  ASSERT_TRUE(trusted);
  // The verifier gives more than a yes: the grants stored for the device come back with it and can
  // go straight to the session.
  EXPECT_EQ(*trusted, a->trust.get(b->id())->grants);
  auto& stranger = make_device("stranger");
  auto unknown = run(verifier->verify(stranger.info()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "device is not paired");
  // Another key under b's id counts as not paired.
  identity::DeviceInfo impostor = b->info();
  // The id is b's but the key is the stranger's. An id alone is easy to claim, so the stored key
  // has to match too, and the answer is the same as for an unknown device.
  impostor.public_key = stranger.info().public_key;
  auto wrong_key = run(verifier->verify(impostor));
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), "device is not paired");
  ASSERT_TRUE(a->trust.set_blocked(b->id(), true));
  auto blocked = run(verifier->verify(b->info()));
  ASSERT_FALSE(blocked);
  // Blocked has a text of its own, so the other side can tell it from not being paired.
  EXPECT_EQ(blocked.error(), "device is blocked");
}

TEST_F(ManagerTest, EndpointsAreStoredOnesThenTheSourcesWithoutDuplicates) {
  auto& c = make_device("c");
  const auto e1 = test::tcp_endpoint({10, 0, 0, 1}, 1000);
  const auto e2 = test::quic_endpoint({10, 0, 0, 2}, 2000);
  const auto e3 = test::tcp_endpoint({10, 0, 0, 3}, 3000);
  ASSERT_TRUE(a->trust.insert(c.info(), {e1, e2}));
  EXPECT_EQ(a->manager->endpoints_for(c.id()), (std::vector{e1, e2}));
  // Returns e3 twice and the stored e1 once more. The stored e1 and e2 come first in their order,
  // the repeated e1 is dropped and e3 is added once, which gives e1, e2, e3.
  a->manager->set_endpoint_source([&](const identity::DeviceId& id) {
    return id == c.id() ? std::vector{e3, e1, e3} : std::vector<transport::PeerEndpoint>{};
  });
  EXPECT_EQ(a->manager->endpoints_for(c.id()), (std::vector{e1, e2, e3}));
  auto& stranger = make_device("stranger");
  // An empty function takes the source away again. The stranger has no stored endpoints either, so
  // the list is empty and not an error.
  a->manager->set_endpoint_source({});
  EXPECT_TRUE(a->manager->endpoints_for(stranger.id()).empty());
}

TEST_F(ManagerTest, DiscoverySourceGivesWhatDiscoverySaw) {
  discovery::Discovery found(a->id());
  discovery::BeaconRecord record;
  record.device_id = b->id();
  record.name = "b";
  record.tcp_port = 47821;
  // The record carries the port and the caller supplies the address it was heard from; the
  // endpoint expected below joins the two. The TCP port is the one port set, so one endpoint comes
  // out.
  found.observe(record, boost::asio::ip::make_address("192.168.7.20"), discovery::DiscoverySource::Beacon);
  a->manager->set_endpoint_source(discovery_endpoint_source(found));
  EXPECT_EQ(a->manager->endpoints_for(b->id()), (std::vector{test::tcp_endpoint({192, 168, 7, 20}, 47821)}));
}

TEST_F(ManagerTest, DialLockTableDropsUnheldLocksOfOtherDevices) {
  auto& c = make_device("c");
  // Kept as a weak pointer: the returned lock is let go at the end of the statement, and from then
  // on the table alone keeps it alive.
  std::weak_ptr<rt::AsyncMutex> lock_b = a->manager->dial_lock(b->id());
  std::weak_ptr<rt::AsyncMutex> lock_a_side = a->manager->dial_lock(c.id());
  // Asking for c again keeps c's own entry although nobody holds it, and drops b's.
  auto again = a->manager->dial_lock(c.id());
  // Unheld locks of other devices are swept when a lock is asked for, which keeps the table from
  // growing with each device ever dialled.
  EXPECT_TRUE(lock_b.expired());
  EXPECT_EQ(again, lock_a_side.lock());
  auto held = a->manager->dial_lock(b->id());
  (void)a->manager->dial_lock(c.id());
  // Dropping a lock that someone holds would give the next caller a second mutex for the same
  // device, and two dials could then run at once.
  EXPECT_EQ(a->manager->dial_lock(b->id()), held);  // held elsewhere: kept
}

}  // namespace
}  // namespace vhb::connection
