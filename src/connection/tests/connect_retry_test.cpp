// Passes with back-off: how many, how long between them, the states they
// leave, the overall deadline and cancellation.
#include <gtest/gtest.h>

#include "connection/connection_manager.hpp"
#include "connection/tests/connection_test_support.hpp"
#include "log/capture.hpp"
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

// `a` dials and `b` is the target. The memory transport serves the tests in which a device really
// answers; a scripted one is used where a pass has to fail or hang in a chosen way. Time is the
// fixture's `clock`, so instants can be compared exactly.
struct ConnectTest : test::ConnectionFixture {
  std::shared_ptr<transport_memory::MemoryNetwork> network = std::make_shared<transport_memory::MemoryNetwork>();
  std::shared_ptr<transport_memory::MemoryTransport> memory =
      std::make_shared<transport_memory::MemoryTransport>(network);
  Device* a = nullptr;
  Device* b = nullptr;
  // When each connect attempt of the scripted transport started.
  std::vector<rt::Instant> attempt_times;
  // Shared with the scripted transport, so a test can count what was dialled even while a connect
  // is still running.
  std::shared_ptr<std::vector<PeerEndpoint>> attempts = std::make_shared<std::vector<PeerEndpoint>>();

  void SetUp() override {
    a = &make_device("a");
    b = &make_device("b");
    a->registry->register_transport(memory);
    b->registry->register_transport(memory);
  }
  // b's only endpoint is served by a scripted transport of `kind`.
  std::shared_ptr<test::ScriptedTransport> scripted_endpoint(TransportKind kind) {
    auto t = std::make_shared<test::ScriptedTransport>(kind, attempts);
    a->registry->register_transport(t);
    const PeerEndpoint e{kind, transport::PeerAddress::socket(transport::SocketAddress::v4({10, 0, 0, 9}, 9))};
    // With a single endpoint, one entry in `attempts` stands for one pass. The counts in the tests
    // rely on that.
    pair(*a, *b, {e}, {});
    return t;
  }
  // b's only endpoint refuses every connect at once.
  void refusing_endpoint() {
    auto t = scripted_endpoint(TransportKind::Quic);
    t->on_connect = [this](const PeerEndpoint& e, const rt::CancellationToken&)
        -> rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> {
      // The refusal takes no time on the clock, so the gaps between these instants are the
      // back-off waits alone.
      attempt_times.push_back(clock.now());
      co_return transport::TransportError::refused("no " + transport::to_string(e));
    };
  }
  ConnectionResult<Session> connect(std::uint32_t attempts_allowed,
                                    rt::CancellationToken cancel = rt::CancellationToken()) {
    // Runs the connect to its end. Tests that cancel midway spawn the task themselves instead.
    return run(a->manager->connect(b->id(), std::move(cancel), attempts_allowed));
  }
  // What a pass over the refusing endpoint ends with.
  std::string refused_text() const {
    // The endpoint appears twice: once in the list of what was tried, once in the text of the
    // scripted refusal.
    return "device " + identity::encode_device_id(b->id()) +
           " is not reachable; tried quic://10.0.0.9:9: peer refused: no quic://10.0.0.9:9";
  }
};

// Three attempts are allowed to show that success in the first pass ends the run: one Connecting
// and no retry line in the log.
TEST_F(ConnectTest, DeviceThatAnswersTakesOnePassAndNoWait) {
  const auto at = listen(*b, memory, test::memory_endpoint("b"));
  pair(*a, *b, {at}, {});
  log::CaptureSink capture;
  EventLog log{a->manager->subscribe(), {}};
  const rt::Instant started = clock.now();
  auto result = connect(3);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(capture.count(kLogTarget, "connect failed, retrying"), 0u);
  EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Authenticating, S::Connected}));
  EXPECT_LT(clock.now() - started, seconds(1));
}

TEST_F(ConnectTest, OneAttemptGivesThePassErrorAtOnce) {
  refusing_endpoint();
  log::CaptureSink capture;
  EventLog log{a->manager->subscribe(), {}};
  // Zero counts as one: both values make a single pass and return its error.
  for (std::uint32_t allowed : {0u, 1u}) {
    log.drain();
    log.events.clear();
    attempts->clear();
    // Past the time in which a device that did not answer is answered for without a pass.
    pass_time(kUnreachableRecall);
    auto result = connect(allowed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), refused_text()) << allowed;
    EXPECT_EQ(attempts->size(), 1u);
    EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Disconnected}));
  }
  EXPECT_EQ(capture.count(kLogTarget, "connect failed, retrying"), 0u);
}

TEST_F(ConnectTest, RefusedPassesAreRetriedWithGrowingJitteredDelays) {
  refusing_endpoint();
  log::CaptureSink capture;
  EventLog log{a->manager->subscribe(), {}};
  auto result = connect(3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ConnectionError::Kind::Unreachable);
  ASSERT_EQ(attempt_times.size(), 3u);
  // Three passes have two waits between them, and each wait lies in the upper half of its step:
  // 125 to 250 ms of 250, then 250 to 500 ms of 500.
  const auto first_wait = attempt_times[1] - attempt_times[0];
  const auto second_wait = attempt_times[2] - attempt_times[1];
  EXPECT_GE(first_wait, milliseconds(125));
  EXPECT_LT(first_wait, milliseconds(250));
  EXPECT_GE(second_wait, milliseconds(250));
  EXPECT_LT(second_wait, milliseconds(500));
  EXPECT_EQ(capture.count(kLogTarget, "connect failed, retrying"), 2u);
  EXPECT_EQ(capture.find(kLogTarget, "connect failed, retrying")->value("error"), refused_text());
  // A wait shows as Reconnecting between a Disconnected and the next Connecting. Nothing follows
  // the last failure, so the run ends on Disconnected.
  EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Disconnected, S::Reconnecting, S::Connecting,
                                                 S::Disconnected, S::Reconnecting, S::Connecting, S::Disconnected}));
  // Disconnected to Reconnecting is coerced, twice.
  EXPECT_EQ(capture.count(kLogTarget, "state transition coerced"), 2u);
}

// Trust is settled before anything is dialled. `stranger` was not paired with `a`, and `b` is
// paired but then blocked; waiting changes neither, so the four allowed attempts go unused and the
// clock stands still.
TEST_F(ConnectTest, UntrustedOrBlockedDeviceIsNotRetried) {
  auto& stranger = make_device("stranger");
  log::CaptureSink capture;
  auto unknown = run(a->manager->connect(stranger.id(), rt::CancellationToken(), 4));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ConnectionError::Kind::NotTrusted);
  refusing_endpoint();
  // Comes after refusing_endpoint(), which does the pairing. The endpoint has to exist for the
  // empty `attempts` to prove that the block stopped the run, not the lack of an address.
  ASSERT_TRUE(a->trust.set_blocked(b->id(), true));
  const rt::Instant started = clock.now();
  auto blocked = connect(4);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ConnectionError::Kind::Blocked);
  EXPECT_TRUE(attempts->empty());
  EXPECT_EQ(capture.count(kLogTarget, "connect failed, retrying"), 0u);
  EXPECT_EQ(clock.now(), started);
}

TEST_F(ConnectTest, PassStillDiallingAtNinetySecondsIsCutShort) {
  // Relay attempts may run 35 s: two time out, the third is cut by the deadline.
  auto t = scripted_endpoint(TransportKind::Relay);
  t->on_connect = test::never_answers;
  log::CaptureSink capture;
  const rt::Instant started = clock.now();
  // Ten attempts are more than the time allows. Two passes of 35 s and waits of at most 250 and
  // 500 ms put the start of the third before 71 s, with a little over 19 s left for it.
  auto result = connect(10);
  ASSERT_FALSE(result);
  // The overall deadline has its own error, naming 90 s, while the retry lines in the log carry
  // the 35 s of the single attempt.
  EXPECT_EQ(result.error().display(), "transport: operation timed out after 90s");
  EXPECT_EQ(clock.now() - started, seconds(90));
  EXPECT_EQ(attempts->size(), 3u);
  EXPECT_EQ(capture.count(kLogTarget, "connect failed, retrying"), 2u);
  EXPECT_EQ(capture.find(kLogTarget, "connect failed, retrying")->value("error"),
            "device " + identity::encode_device_id(b->id()) +
                " is not reachable; tried relay://10.0.0.9:9: operation timed out after 35s");
  EXPECT_EQ(a->manager->state(b->id()), S::Disconnected);
}

TEST_F(ConnectTest, RetryWhoseDelayWouldReachTheDeadlineIsNotMade) {
  refusing_endpoint();
  EventLog log{a->manager->subscribe(), {}};
  // The first delay is at least 125 ms.
  auto result = run(a->manager->connect_device(b->id(), rt::CancellationToken(), milliseconds(100), 5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), refused_text());
  EXPECT_EQ(attempts->size(), 1u);
  EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Disconnected}));
}

TEST_F(ConnectTest, CancelDuringTheWaitEndsAtOnceAndLeavesTheDeviceDisconnected) {
  refusing_endpoint();
  rt::CancellationToken cancel;
  // Spawned and not run to its end, because the cancel has to arrive while the task is waiting.
  // Reconnecting is the state that marks the wait.
  auto run_task = rt::spawn(ex(), a->manager->connect(b->id(), cancel, 3));
  run_until([&] { return a->manager->state(b->id()) == S::Reconnecting; }, seconds(1));
  ASSERT_EQ(a->manager->state(b->id()), S::Reconnecting);
  const rt::Instant cancelled_at = clock.now();
  cancel.cancel();
  run_until([&] { return run_task.is_finished(); }, seconds(1));
  auto result = run(run_task.join());
  // Two results are nested: the outer one says that the task itself finished, the inner one holds
  // the error of the connect.
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().display(), "transport: operation cancelled");
  // The wait would have lasted at least 125 ms. An unmoved clock shows that the cancel broke it
  // off and was not merely noticed afterwards.
  EXPECT_EQ(clock.now(), cancelled_at);
  EXPECT_EQ(attempts->size(), 1u);
  EXPECT_EQ(a->manager->state(b->id()), S::Disconnected);
}

TEST_F(ConnectTest, CancelDuringAPassEndsWithoutWaitingToRetry) {
  auto t = scripted_endpoint(TransportKind::Quic);
  t->on_connect = test::never_answers;
  EventLog log{a->manager->subscribe(), {}};
  rt::CancellationToken cancel;
  auto run_task = rt::spawn(ex(), a->manager->connect(b->id(), cancel, 3));
  // Once `attempts` has an entry the transport holds the connect and gives no answer, so the
  // cancel lands inside the pass and not in a wait.
  run_until([&] { return !attempts->empty(); }, seconds(1));
  cancel.cancel();
  run_until([&] { return run_task.is_finished(); }, seconds(1));
  auto result = run(run_task.join());
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().display(), "transport: operation cancelled");
  EXPECT_EQ(attempts->size(), 1u);
  // No Reconnecting here: a cancelled pass is not a failure to be tried again.
  EXPECT_EQ(log.states_of(b->id()), (std::vector{S::Connecting, S::Disconnected}));
}

TEST_F(ConnectTest, DeviceThatDidNotAnswerIsAnsweredForAtOnceThenWithOnePass) {
  refusing_endpoint();
  auto first = connect(3);
  ASSERT_FALSE(first);
  ASSERT_EQ(attempts->size(), 3u);
  // Opened after the first run, so that its states and its two retry lines do not enter the counts
  // below.
  EventLog log{a->manager->subscribe(), {}};
  log::CaptureSink capture;
  // Nothing heard from it since: the same answer, nothing dialled, no state change.
  const rt::Instant asked = clock.now();
  auto again = connect(3);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), first.error().display());
  EXPECT_EQ(again.error().display(), refused_text());
  EXPECT_EQ(attempts->size(), 3u);
  EXPECT_EQ(clock.now(), asked);
  EXPECT_TRUE(log.states_of(b->id()).empty());
  EXPECT_EQ(capture.count(kLogTarget, "not heard from since it did not answer; not dialled"), 1u);
  // Later, still unheard of: one pass, not three.
  pass_time(kUnreachableRecall);
  // The error is too old to repeat but the entry is still there, so advise() sets `one_pass`,
  // which outweighs the three attempts asked for: the count goes from 3 to 4.
  auto later = connect(3);
  ASSERT_FALSE(later);
  EXPECT_EQ(attempts->size(), 4u);
  EXPECT_EQ(capture.count(kLogTarget, "connect failed, retrying"), 0u);
}

TEST_F(ConnectTest, AResumingRunMakesEveryPassWhateverIsRemembered) {
  refusing_endpoint();
  ASSERT_FALSE(connect(3));
  ASSERT_EQ(attempts->size(), 3u);
  // At once, and after the recall: all three passes each time.
  for (const auto wait : {seconds(0), kUnreachableRecall}) {
    pass_time(wait);
    const std::size_t before = attempts->size();
    // Recall::Resume sets the memory aside. A plain connect would make no attempt at 0 s and one
    // at 30 s; this one makes three both times, taking the count from 3 to 6 and then to 9.
    auto again = run(a->manager->connect(b->id(), rt::CancellationToken(), 3, Recall::Resume));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), refused_text());
    EXPECT_EQ(attempts->size(), before + 3) << "after " << wait.count() << " s";
  }
}

TEST_F(ConnectTest, DeviceHeardFromAgainGetsEveryPass) {
  refusing_endpoint();
  std::optional<rt::Instant> sighting;
  // Captured by reference, so assigning to `sighting` below changes what the manager is told at
  // its next connect.
  a->manager->set_sighting_source([&](const identity::DeviceId&) { return sighting; });
  ASSERT_FALSE(connect(3));
  ASSERT_EQ(attempts->size(), 3u);
  // Seen before the failure: no news.
  sighting = clock.now() - seconds(5);
  // The sighting is older than the entry, so advise() keeps the entry and repeats its error; the
  // count stays at 3.
  ASSERT_FALSE(connect(3));
  EXPECT_EQ(attempts->size(), 3u);
  // Seen on the network after it: dialled in full again.
  pass_time(seconds(1));
  sighting = clock.now();
  // Now the sighting is the later of the two. advise() drops the entry, and three more passes take
  // the count from 3 to 6.
  ASSERT_FALSE(connect(3));
  EXPECT_EQ(attempts->size(), 6u);
}

TEST_F(ConnectTest, SessionFromTheDeviceEndsItsUnreachableMemory) {
  // b does not listen yet: its one endpoint is refused.
  const auto b_at = test::memory_endpoint("b");
  const auto a_at = listen(*a, memory, test::memory_endpoint("a"));
  pair(*a, *b, {b_at}, {a_at});
  // Fills the memory the test is about: with nothing heard from b, a connect within the next 30 s
  // would repeat this error undialled.
  auto missed = connect(1);
  ASSERT_FALSE(missed);
  EXPECT_EQ(missed.error().kind(), ConnectionError::Kind::Unreachable);
  // b comes up and dials a itself.
  (void)listen(*b, memory, b_at);
  auto inbound = run(b->manager->connect(a->id(), rt::CancellationToken(), 1));
  ASSERT_TRUE(inbound) << inbound.error().display();
  // b's connect may return before a has installed its side. The wait is for a's session, since
  // that is what has to clear the memory.
  ASSERT_TRUE(run_until([&] { return a->manager->session(b->id()).has_value(); }, seconds(5)));
  // Both ends let go of the session, so that the next connect has to dial and cannot be served by
  // one that is already up.
  run(a->manager->disconnect(b->id()));
  run(b->manager->disconnect(a->id()));
  // Heard from: a dials it again, and reaches it.
  auto reached = connect(1);
  EXPECT_TRUE(reached) << reached.error().display();
}

}  // namespace
}  // namespace vhb::connection
