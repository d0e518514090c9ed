// Two devices, each with the other in its trust store, connect to each other
// through their connection managers, over the memory transport and over TCP
// with the multiplexer on loopback. Each side's inbound road is the session
// layer's accept side handing sessions to its manager.
#include <gtest/gtest.h>

#include <set>

#include "connection/connection_manager.hpp"
#include "connection/tests/connection_test_support.hpp"
#include "transport_memory/memory_transport.hpp"
#include "transport_tcp/tcp_transport.hpp"

namespace vhb::connection {
namespace {

using S = ConnectionState;
using session::Session;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Device;
using transport::PeerEndpoint;

// One way of linking the two devices, used as the test parameter: how to make a transport, and
// which address a device should ask to listen at.
struct Road {
  std::string name;
  std::function<std::shared_ptr<transport::Transport>()> make;
  std::function<PeerEndpoint(const std::string& device)> local;
  std::chrono::milliseconds real_grace{0};
};

// GoogleTest finds this overload by argument type and prints the road's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

std::vector<Road> roads() {
  return {
      Road{"Memory",
           [] {
             // Static, so every memory transport made here joins the same network, which lives on
             // from one test to the next.
             static auto network = std::make_shared<transport_memory::MemoryNetwork>();
             return std::make_shared<transport_memory::MemoryTransport>(network);
           },
           [](const std::string& device) {
             // The network outlives a test, so names must not repeat: the first test gets x-1 and
             // y-2, the next one x-3 and y-4.
             static int counter = 0;
             return test::memory_endpoint(device + "-" + std::to_string(++counter));
           },
           milliseconds(0)},
      Road{"Tcp", [] { return std::make_shared<transport_tcp::TcpTransport>(); },
           [](const std::string&) {
             // Port 0 asks the system for a free port, so the address to dial is known only once
             // the listener is open.
             return test::tcp_endpoint({127, 0, 0, 1}, 0);
           },
           milliseconds(200)},
  };
}

// Sets up two devices that know each other's address. The _local endpoints are what is asked for
// and the _at endpoints what listening returned; over TCP they differ in the port.
struct TwoDevicesTest : test::ConnectionFixture, ::testing::WithParamInterface<Road> {
  std::shared_ptr<transport::Transport> transport;
  Device* x = nullptr;
  Device* y = nullptr;
  PeerEndpoint x_local;
  PeerEndpoint y_local;
  PeerEndpoint x_at;
  PeerEndpoint y_at;
  // Every session a connect gave, on either side.
  std::vector<Session> dialled;

  void SetUp() override {
    real_grace = GetParam().real_grace;
    transport = GetParam().make();
    x = &make_device("x");
    y = &make_device("y");
    x->registry->register_transport(transport);
    y->registry->register_transport(transport);
    x_local = GetParam().local("x");
    y_local = GetParam().local("y");
    // Both listeners open before the pairing, because the trust stores need the addresses that
    // were really bound.
    x_at = listen(*x, transport, x_local);
    y_at = listen(*y, transport, y_local);
    pair(*x, *y, {y_at}, {x_at});
  }

  Session connect(Device& from, Device& to) {
    auto result = run(from.manager->connect(to.id(), rt::CancellationToken(), 3));
    // Throws because GoogleTest's ASSERT macros return without a value and so cannot be used in a
    // function that returns a Session. The exception fails the test.
    if (!result) throw std::runtime_error(result.error().display());
    dialled.push_back(*result);
    return *result;
  }

  // Both managers serve the same one session; every other session either
  // side has seen is closed and nothing waits to be retired.
  void expect_one_session_on_both_sides() {
    pass_time(seconds(11));  // past the retirement of any loser
    const auto at_x = x->manager->session(y->id());
    const auto at_y = y->manager->session(x->id());
    ASSERT_TRUE(at_x);
    ASSERT_TRUE(at_y);
    EXPECT_EQ(at_x->session_id(), at_y->session_id());
    // Gathers the sessions from both ends. One session can appear more than once, as the dialler's
    // handle and on the peer's inbound road, so the open ones are only required to be at least
    // one.
    std::vector<Session> seen = dialled;
    seen.insert(seen.end(), x->inbound->begin(), x->inbound->end());
    seen.insert(seen.end(), y->inbound->begin(), y->inbound->end());
    std::size_t open = 0;
    for (const Session& s : seen) {
      if (s.session_id() == at_x->session_id()) {
        EXPECT_FALSE(s.is_closed());
        ++open;
      } else {
        EXPECT_TRUE(s.is_closed()) << "a second session is still open";
      }
    }
    EXPECT_GE(open, 1u);
    EXPECT_TRUE(x->manager->superseded_sessions().empty());
    EXPECT_TRUE(y->manager->superseded_sessions().empty());
    EXPECT_EQ(x->manager->state(y->id()), S::Connected);
    EXPECT_EQ(y->manager->state(x->id()), S::Connected);
  }

  void connect_in_turn(Device& first, Device& second) {
    const Session s = connect(first, second);
    // The second device must hold the session before it connects back; otherwise it would dial and
    // open another one.
    run_until([&] { return second.manager->session(first.id()).has_value(); }, seconds(5));
    const Session back = connect(second, first);
    EXPECT_EQ(back.session_id(), s.session_id()) << "the second connect found the first session";
    expect_one_session_on_both_sides();
  }
};

TEST_P(TwoDevicesTest, OneConnectsThenTheOther) { connect_in_turn(*x, *y); }

TEST_P(TwoDevicesTest, TheOtherConnectsThenTheOne) { connect_in_turn(*y, *x); }

TEST_P(TwoDevicesTest, BothConnectAtOnce) {
  // Both connects are started before either is waited for, so neither side has a session to reuse
  // yet.
  auto from_x = rt::spawn(ex(), x->manager->connect(y->id(), rt::CancellationToken(), 3));
  auto from_y = rt::spawn(ex(), y->manager->connect(x->id(), rt::CancellationToken(), 3));
  ASSERT_TRUE(run_until([&] { return from_x.is_finished() && from_y.is_finished(); }, seconds(30)));
  for (auto* h : {&from_x, &from_y}) {
    auto joined = run(h->join());
    ASSERT_TRUE(joined);
    ASSERT_TRUE(*joined) << joined->error().display();
    dialled.push_back(**joined);
  }
  // Each inbound list holds what the other side dialled. Two different ids mean that both dials
  // went through.
  std::set<session::SessionId> ids;
  for (const auto& s : *x->inbound) ids.insert(s.session_id());
  for (const auto& s : *y->inbound) ids.insert(s.session_id());
  // Both dialled before either heard of the other: a real clash, settled the same way on both sides.
  EXPECT_EQ(ids.size(), 2u);
  expect_one_session_on_both_sides();
}

// A type of its own, so the restart tests form a separate suite with the same setup.
struct RestartTest : TwoDevicesTest {};

TEST_P(RestartTest, AfterARestartANewConnectGivesANewSession) {
  for (const bool restarted_side_connects : {false, true}) {
    SCOPED_TRACE(restarted_side_connects ? "the restarted device connects" : "the other device connects");
    const Session old = connect(*x, *y);
    run_until([&] { return y->manager->session(x->id()).has_value(); }, seconds(5));
    // Taken before the restart, so y's old end can still be checked once its manager has gone
    // through it.
    const Session old_at_y = *y->manager->session(x->id());

    restart(*y, transport, y_local);
    // A restarted TCP listener has another port: x learns it as discovery would tell it.
    const PeerEndpoint y_now = y->listeners.back()->local_endpoint();
    // Captures the address by value, because the manager keeps this source after the loop round
    // that made it has ended.
    x->manager->set_endpoint_source([y_now](const identity::DeviceId&) { return std::vector{y_now}; });
    run_until([&] { return old.is_closed(); }, seconds(5));
    EXPECT_TRUE(old.is_closed());
    EXPECT_EQ(old.close_reason(), "peer closed: shutting down");
    EXPECT_TRUE(old_at_y.is_closed());

    // y can dial x at the address it stored in the setup, since x has not restarted.
    const Session fresh = restarted_side_connects ? connect(*y, *x) : connect(*x, *y);
    EXPECT_NE(fresh.session_id(), old.session_id());
    run_until([&] { return x->manager->session(y->id()) && y->manager->session(x->id()); }, seconds(5));
    expect_one_session_on_both_sides();
    EXPECT_EQ(x->manager->session(y->id())->session_id(), fresh.session_id());
    EXPECT_TRUE(old.is_closed());
    // The next round must judge only its own sessions, so the ones collected so far are dropped.
    dialled.clear();
    x->inbound->clear();
    y->inbound->clear();
    // Leave no session for the next round.
    run(x->manager->close_all());
    // y hears of the close later than x. If it still held the old session, the next round could
    // mistake that for the new one.
    run_until([&] { return !y->manager->session(x->id()); }, seconds(5));
  }
}

// The last argument names each instance after its road, as in
// Roads/TwoDevicesTest.BothConnectAtOnce/Tcp. GoogleTest needs such names to be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(Roads, TwoDevicesTest, ::testing::ValuesIn(roads()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Roads, RestartTest, ::testing::ValuesIn(roads()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vhb::connection
