#include "transport/transport_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <map>

#include "log/capture.hpp"
#include "rt/sleep.hpp"
#include "testing/drive.hpp"

namespace vhb::transport {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "vhb_transport::registry";

PeerEndpoint socket_endpoint(TransportKind kind, std::string_view addr) {
  return {kind, PeerAddress::socket(*SocketAddress::parse(addr))};
}
PeerEndpoint quic(std::string_view addr) { return socket_endpoint(TransportKind::Quic, addr); }
PeerEndpoint tcp(std::string_view addr) { return socket_endpoint(TransportKind::Tcp, addr); }

// What happened during one test, in virtual milliseconds since its start.
struct Journal {
  rt::Instant start;
  std::vector<std::string> lines;
  void note(const std::string& what) {
    lines.push_back(
        fmt::format("{} {}", what, std::chrono::duration_cast<milliseconds>(rt::clock().now() - start).count()));
  }
  bool has(const std::string& line) const { return std::ranges::find(lines, line) != lines.end(); }
};

// A connection that remembers how it was closed; closing takes one virtual second.
class FakeConnection final : public Connection {
 public:
  FakeConnection(PeerEndpoint remote, Journal& journal) : remote_(std::move(remote)), journal_(journal) {}
  TransportKind kind() const override { return remote_.kind; }
  PeerEndpoint remote_endpoint() const override { return remote_; }
  rt::Task<TransportResult<TransportStream>> open_stream() override { co_return TransportError::other("fake"); }
  rt::Task<TransportResult<TransportStream>> accept_stream() override { co_return TransportError::other("fake"); }
  rt::Task<void> close(std::string reason) override {
    co_await rt::sleep_for(1s);
    journal_.note(fmt::format("closed {} {}", to_string(remote_), reason));
    closed_ = true;
  }
  rt::Task<std::string> closed() override { co_return "closed"; }
  bool is_closed() const override { return closed_; }
  ConnectionStats stats() const override { return {}; }

 private:
  PeerEndpoint remote_;
  Journal& journal_;
  bool closed_ = false;
};

// How one endpoint answers when dialled.
struct Answer {
  enum class Kind { connect, fail, never, throws, own_limit } kind = Kind::never;
  milliseconds after{0};
  TransportError error;
  static Answer connects(milliseconds after) { return {Kind::connect, after, {}}; }
  static Answer fails(milliseconds after, TransportError e) { return {Kind::fail, after, std::move(e)}; }
  static Answer hangs() { return {}; }
  static Answer throws() { return {Kind::throws, 0ms, {}}; }
  // The transport's own limit around a dial that never answers.
  static Answer own_limit(milliseconds limit) { return {Kind::own_limit, limit, {}}; }
};

class FakeTransport final : public Transport {
 public:
  FakeTransport(TransportKind kind, Journal& journal, bool implemented = true)
      : kind_(kind), journal_(journal), implemented_(implemented) {}

  void answer(const PeerEndpoint& e, Answer a) { answers_[to_string(e)] = std::move(a); }
  void refuse_to_handle(const PeerEndpoint& e) { unhandled_.push_back(e); }
  int info_calls = 0;
  int handles_calls = 0;

  TransportKind kind() const override { return kind_; }
  TransportInfo info() const override {
    ++const_cast<FakeTransport*>(this)->info_calls;
    TransportInfo i;
    i.implemented = implemented_;
    return i;
  }
  bool handles(const PeerEndpoint& e) const override {
    ++const_cast<FakeTransport*>(this)->handles_calls;
    return e.kind == kind_ && std::ranges::find(unhandled_, e) == unhandled_.end();
  }
  rt::Task<TransportResult<std::shared_ptr<Connection>>> connect(const PeerEndpoint& e,
                                                                 const rt::CancellationToken& cancel) override {
    const auto text = to_string(e);
    journal_.note("start " + text);
    // Notes an attempt that is dropped while it is still dialling.
    struct Unwound {
      Journal& journal;
      std::string text;
      bool done = false;
      ~Unwound() {
        if (!done) journal.note("aborted " + text);
      }
    } unwound{journal_, text};
    const Answer a = answers_.count(text) ? answers_.at(text) : Answer::hangs();
    TransportResult<std::shared_ptr<Connection>> result = TransportError::other("unset");
    switch (a.kind) {
      case Answer::Kind::connect:
        co_await rt::sleep_for(a.after);
        journal_.note("connected " + text);
        result = std::shared_ptr<Connection>(std::make_shared<FakeConnection>(e, journal_));
        break;
      case Answer::Kind::fail:
        co_await rt::sleep_for(a.after);
        result = a.error;
        break;
      case Answer::Kind::never: co_await rt::sleep_for(1000h); break;
      case Answer::Kind::throws: unwound.done = true; throw std::runtime_error("transport exploded");
      case Answer::Kind::own_limit: {
        auto forever = []() -> rt::Task<TransportResult<std::shared_ptr<Connection>>> {
          co_await rt::sleep_for(1000h);
          co_return TransportError::other("woke");
        };
        auto op = forever();
        result = co_await run_with_deadline(cancel, a.after, std::move(op));
        break;
      }
    }
    unwound.done = true;
    co_return result;
  }
  rt::Task<TransportResult<std::shared_ptr<Listener>>> listen(const PeerEndpoint&) override {
    co_return TransportError::not_implemented(kind_);
  }

 private:
  TransportKind kind_;
  Journal& journal_;
  bool implemented_;
  std::map<std::string, Answer> answers_;
  std::vector<PeerEndpoint> unhandled_;
};

struct RegistryTest : ::testing::Test {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  Journal journal{clock.now(), {}};
  log::CaptureSink capture{log::Level::debug};
  TransportRegistry registry;

  std::shared_ptr<FakeTransport> add(TransportKind kind, bool implemented = true) {
    auto t = std::make_shared<FakeTransport>(kind, journal, implemented);
    registry.register_transport(t);
    return t;
  }
  // Dials and notes when the call returned.
  TransportResult<std::shared_ptr<Connection>> dial(std::vector<PeerEndpoint> endpoints,
                                                    const rt::CancellationToken& cancel = {}) {
    auto call = [](TransportRegistry& r, std::vector<PeerEndpoint> e, rt::CancellationToken c,
                   Journal& j) -> rt::Task<TransportResult<std::shared_ptr<Connection>>> {
      auto result = co_await r.connect_any(e, c);
      j.note("returned");
      co_return result;
    };
    return testing::block_on(ioc, clock, call(registry, std::move(endpoints), cancel, journal));
  }
  milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(clock.now() - journal.start); }
  std::vector<std::string> logged(std::string_view message, std::string_view field) const {
    std::vector<std::string> out;
    for (const auto& e : capture.events())
      if (e.target == kTarget && e.message == message) out.push_back(e.value(field).value_or("<none>"));
    return out;
  }
};

std::vector<std::string> texts(const std::vector<PeerEndpoint>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(to_string(e));
  return out;
}

// ---- the registry and its ranking ---------------------------------------------------

TEST_F(RegistryTest, ALaterTransportOfAKindReplacesTheEarlier) {
  auto first = add(TransportKind::Tcp);
  add(TransportKind::Memory);
  add(TransportKind::Quic);
  auto second = add(TransportKind::Tcp);
  EXPECT_EQ(registry.kinds(),
            (std::vector<TransportKind>{TransportKind::Quic, TransportKind::Tcp, TransportKind::Memory}));
  EXPECT_EQ(registry.get(TransportKind::Tcp), second);
  EXPECT_EQ(registry.get(TransportKind::Usb), nullptr);
}

TEST_F(RegistryTest, DialableEndpointsFilterRankAndDropRepeatedNeighbours) {
  add(TransportKind::Quic);
  add(TransportKind::Tcp);
  auto usb = add(TransportKind::Usb);
  add(TransportKind::Memory);
  const PeerEndpoint a = quic("192.0.2.1:1"), b = tcp("192.0.2.2:2"),
                     c = {TransportKind::Usb, PeerAddress::usb("adb:c")},
                     d = {TransportKind::Memory, PeerAddress::memory("d")}, e = quic("192.0.2.5:5");
  struct Case {
    std::vector<PeerEndpoint> in;
    std::vector<PeerEndpoint> out;
  };
  const std::vector<Case> cases = {
      {{a, b, c, d}, {d, c, a, b}},
      {{a, e, a}, {a, e, a}},  // the two a are not neighbours
      {{a, a, b}, {a, b}},
      {{b, a, b, a}, {a, b}},  // ranked to [a, a, b, b] first, then neighbours compared
      {{}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(texts(registry.dialable_endpoints(cases[i].in)), texts(cases[i].out)) << i;
  // Only neighbours with equal kind and address count as repeats: an IPv6 scope makes a difference.
  const PeerEndpoint scoped = quic("[fe80::1%2]:1"), unscoped = quic("[fe80::1]:1");
  std::vector<PeerEndpoint> v6 = {scoped, unscoped, unscoped};
  EXPECT_EQ(registry.dialable_endpoints(v6), (std::vector<PeerEndpoint>{scoped, unscoped}));

  // Unregistered kinds, an unimplemented transport and endpoints a transport declines are left out.
  const int usb_asked = usb->info_calls;
  auto usb_off = std::make_shared<FakeTransport>(TransportKind::Usb, journal, false);
  registry.register_transport(usb_off);
  const PeerEndpoint relay = {TransportKind::Relay, PeerAddress::relay("https://r", "t")};
  const PeerEndpoint webrtc = socket_endpoint(TransportKind::WebRtc, "192.0.2.9:9");
  auto declining = add(TransportKind::Tcp);
  declining->refuse_to_handle(b);
  std::vector<PeerEndpoint> mixed = {relay, c, webrtc, b, tcp("192.0.2.3:3"), a};
  EXPECT_EQ(texts(registry.dialable_endpoints(mixed)),
            (std::vector<std::string>{"quic://192.0.2.1:1", "tcp://192.0.2.3:3"}));
  EXPECT_EQ(usb_off->info_calls, 1) << "asked once per endpoint of its kind, nothing cached";
  EXPECT_EQ(usb->info_calls, usb_asked) << "the replaced transport is not asked";
  EXPECT_EQ(mixed.size(), 6u) << "the input is not changed";
}

TEST(AttemptLimit, ByKindAndAddress) {
  const std::vector<std::pair<PeerEndpoint, std::chrono::seconds>> rows = {
      {quic("192.168.1.20:1"), 5s},
      {quic("8.8.8.8:1"), 10s},
      {quic("[2001:db8::1]:1"), 10s},
      {tcp("172.15.0.1:1"), 10s},
      {tcp("172.32.0.1:1"), 10s},
      {tcp("172.16.0.1:1"), 5s},
      {tcp("172.31.255.255:1"), 5s},
      {tcp("10.255.0.1:1"), 5s},
      {quic("169.254.3.4:1"), 5s},
      {quic("127.0.0.1:1"), 10s},
      {quic("[fe80::1%3]:1"), 10s},
      {quic("[::ffff:192.168.1.1]:1"), 10s},
      {{TransportKind::Quic, PeerAddress::rendezvous("s", "r")}, 10s},
      {socket_endpoint(TransportKind::WebRtc, "192.168.1.1:1"), 35s},
      {{TransportKind::Relay, PeerAddress::relay("u", "t")}, 35s},
      {{TransportKind::Usb, PeerAddress::usb("adb:x")}, 10s},
      {{TransportKind::Memory, PeerAddress::memory("m")}, 10s},
  };
  for (const auto& [endpoint, limit] : rows) EXPECT_EQ(attempt_limit(endpoint), limit) << to_string(endpoint);
}

// ---- run_with_deadline ----------------------------------------------------------------

TEST_F(RegistryTest, RunWithDeadlineLooksAtTheTokenFirstThenTheResultThenTheTime) {
  auto never = []() -> rt::Task<TransportResult<int>> {
    co_await rt::sleep_for(1000h);
    co_return 1;
  };
  auto after = [](rt::Duration d) -> rt::Task<TransportResult<int>> {
    co_await rt::sleep_for(d);
    co_return 7;
  };
  rt::CancellationToken cancelled;
  cancelled.cancel();
  auto r = testing::block_on(ioc, clock, run_with_deadline<int>(cancelled, 10s, after(0ms)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "operation cancelled");
  EXPECT_EQ(elapsed(), 0ms);

  r = testing::block_on(ioc, clock, run_with_deadline<int>({}, 10s, never()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::TimedOut);
  EXPECT_EQ(r.error().display(), "operation timed out after 10s");
  EXPECT_EQ(elapsed(), 10s);

  r = testing::block_on(ioc, clock, run_with_deadline<int>({}, 1500ms, after(1500ms)));
  ASSERT_TRUE(r) << "a result beats a deadline of the same moment";
  EXPECT_EQ(*r, 7);

  rt::CancellationToken later;
  auto cancel_at = clock.schedule(ioc.get_executor(), clock.now() + 300ms, [later] { later.cancel(); });
  r = testing::block_on(ioc, clock, run_with_deadline<int>(later, 10s, after(300ms)));
  ASSERT_FALSE(r) << "cancellation beats a result of the same moment";
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Cancelled);
}

TEST_F(RegistryTest, AnAbortedCallerWaitsUntilItsOperationHasUnwound) {
  // The operation borrows from its caller, so it must be gone before the caller is.
  struct Unwinding {
    Journal& journal;
    ~Unwinding() { journal.note("operation unwound"); }
  };
  auto op = [](Journal& j) -> rt::Task<TransportResult<int>> {
    Unwinding u{j};
    co_await rt::sleep_for(1000h);
    co_return 1;
  };
  auto caller = [](Journal& j, rt::Task<TransportResult<int>> op) -> rt::Task<void> {
    auto r = co_await run_with_deadline<int>({}, 1000h, std::move(op));
    j.note("not reached");
  };
  auto task = rt::spawn(ioc.get_executor(), caller(journal, op(journal)));
  ioc.poll();
  auto abort_and_join = [](rt::TaskHandle<void> h, Journal& j) -> rt::Task<void> {
    h.abort();
    auto joined = co_await h.join();
    j.note(joined ? "finished" : "aborted");
  };
  testing::block_on(ioc, clock, abort_and_join(task, journal));
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"operation unwound 0", "aborted 0"}));
}

// ---- the race -------------------------------------------------------------------------

TEST_F(RegistryTest, NothingDialableFailsAtOnceAndLogsNothing) {
  add(TransportKind::Quic);
  add(TransportKind::Usb, false);
  const std::vector<std::vector<PeerEndpoint>> lists = {
      {},
      {{TransportKind::Relay, PeerAddress::relay("u", "t")}, {TransportKind::Memory, PeerAddress::memory("m")}},
      {{TransportKind::Usb, PeerAddress::usb("adb:x")}},
  };
  for (const auto& list : lists) {
    auto r = dial(list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TransportError::Kind::Other);
    EXPECT_EQ(r.error().display(), "no reachable endpoint for any registered transport");
  }
  EXPECT_EQ(elapsed(), 0ms);
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"returned 0", "returned 0", "returned 0"}));
}

TEST_F(RegistryTest, StartsAreStaggeredWithinAKindAndAcrossKinds) {
  add(TransportKind::Quic);
  add(TransportKind::Tcp);
  // All three hang: E1 at 0, E2 300 ms later (same kind), E3 1.5 s after E2 (other kind).
  auto r = dial({tcp("192.0.2.3:3"), quic("192.0.2.1:1"), quic("192.0.2.2:2")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(journal.has("start quic://192.0.2.1:1 0"));
  EXPECT_TRUE(journal.has("start quic://192.0.2.2:2 300"));
  EXPECT_TRUE(journal.has("start tcp://192.0.2.3:3 1800"));
  EXPECT_EQ(logged("trying endpoint", "endpoint"),
            (std::vector<std::string>{"quic://192.0.2.1:1", "quic://192.0.2.2:2", "tcp://192.0.2.3:3"}));
  // Each ran into its own 10 s limit; the last to fail is the answer.
  EXPECT_EQ(r.error().display(), "operation timed out after 10s");
  EXPECT_TRUE(journal.has("returned 11800"));
  EXPECT_EQ(logged("endpoint failed", "endpoint"),
            (std::vector<std::string>{"quic://192.0.2.1:1", "quic://192.0.2.2:2", "tcp://192.0.2.3:3"}));
  EXPECT_EQ(logged("endpoint failed", "error"), std::vector<std::string>(3, "operation timed out after 10s"));
}

TEST_F(RegistryTest, AFailureStartsTheNextEndpointAtOnce) {
  auto q = add(TransportKind::Quic);
  auto t = add(TransportKind::Tcp);
  const auto e1 = quic("192.0.2.1:1"), e2 = quic("192.0.2.2:2"), e3 = tcp("192.0.2.3:3");
  q->answer(e1, Answer::fails(100ms, TransportError::refused("busy")));
  q->answer(e2, Answer::fails(50ms, TransportError::protocol("odd")));
  t->answer(e3, Answer::fails(0ms, TransportError::io(boost::asio::error::connection_refused)));
  auto r = dial({e1, e2, e3});
  ASSERT_FALSE(r);
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"start quic://192.0.2.1:1 0", "start quic://192.0.2.2:2 100",
                                                     "start tcp://192.0.2.3:3 150", "returned 150"}));
  EXPECT_EQ(r.error().display(), "io: Connection refused") << "the last error wins";
  EXPECT_EQ(logged("endpoint failed", "error"),
            (std::vector<std::string>{"peer refused: busy", "protocol violation: odd", "io: Connection refused"}));
  const auto ev = capture.find(kTarget, "endpoint failed");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->level, log::Level::debug);
  EXPECT_EQ(ev->fields.size(), 2u);
  EXPECT_EQ(ev->fields[0].first, "endpoint");
  EXPECT_EQ(ev->fields[1].first, "error");
  EXPECT_EQ(capture.find(kTarget, "trying endpoint")->level, log::Level::debug);
}

TEST_F(RegistryTest, AnUnsupportedAddressFailsItsAttemptAndTheNextStarts) {
  auto q = add(TransportKind::Quic);
  const PeerEndpoint odd = {TransportKind::Quic, PeerAddress::rendezvous("s", "r")};
  q->answer(odd, Answer::fails(0ms, TransportError::unsupported(to_string(odd))));
  q->answer(quic("192.0.2.2:2"), Answer::connects(20ms));
  auto r = dial({odd, quic("192.0.2.2:2")});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->remote_endpoint(), quic("192.0.2.2:2"));
  EXPECT_EQ(logged("endpoint failed", "error"),
            (std::vector<std::string>{"endpoint quic://s/r cannot be handled by this transport"}));
  EXPECT_TRUE(journal.has("start quic://192.0.2.2:2 0"));
  EXPECT_TRUE(journal.has("returned 20"));
}

TEST_F(RegistryTest, PerAttemptLimitsFollowTheAddress) {
  add(TransportKind::Quic);
  add(TransportKind::Tcp);
  const std::vector<std::pair<PeerEndpoint, milliseconds>> rows = {
      {quic("192.168.1.20:1"), 5s}, {quic("8.8.8.8:1"), 10s},  {tcp("[2001:db8::1]:1"), 10s},
      {tcp("172.15.0.1:1"), 10s},   {tcp("172.16.0.1:1"), 5s}, {quic("172.31.255.255:1"), 5s},
  };
  for (const auto& [endpoint, limit] : rows) {
    const auto before = elapsed();
    auto r = dial({endpoint});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TransportError::Kind::TimedOut) << to_string(endpoint);
    EXPECT_EQ(r.error().limit(), limit) << to_string(endpoint);
    EXPECT_EQ(elapsed() - before, limit) << to_string(endpoint);
  }
}

TEST_F(RegistryTest, ATransportsOwnShorterLimitPassesFirst) {
  auto w = add(TransportKind::WebRtc);
  const auto e = socket_endpoint(TransportKind::WebRtc, "192.0.2.1:1");
  w->answer(e, Answer::own_limit(30s));
  EXPECT_EQ(attempt_limit(e), 35s);
  auto r = dial({e});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "operation timed out after 30s");
  EXPECT_EQ(elapsed(), 30s);
}

TEST_F(RegistryTest, TheFirstConnectionWinsAndAStillConnectingAttemptIsAborted) {
  auto q = add(TransportKind::Quic);
  const auto slow = quic("192.0.2.1:1"), fast = quic("192.0.2.2:2");
  q->answer(fast, Answer::connects(50ms));  // slow hangs
  auto r = dial({slow, fast});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->remote_endpoint(), fast);
  EXPECT_FALSE((*r)->is_closed());
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"start quic://192.0.2.1:1 0", "start quic://192.0.2.2:2 300",
                                                     "connected quic://192.0.2.2:2 350",
                                                     "aborted quic://192.0.2.1:1 350", "returned 350"}));
  EXPECT_EQ(capture.count(kTarget, "endpoint failed"), 0u) << "nothing logged for the winner or the drain";
}

TEST_F(RegistryTest, ASecondWinnerOfTheSameMomentIsClosedBeforeTheCallReturns) {
  auto q = add(TransportKind::Quic);
  const auto first = quic("192.0.2.1:1"), second = quic("192.0.2.2:2");
  q->answer(first, Answer::connects(400ms));
  q->answer(second, Answer::connects(100ms));  // started at 300 ms: both connect at 400 ms
  auto r = dial({first, second});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->remote_endpoint(), first);
  EXPECT_FALSE((*r)->is_closed());
  // The loser's close takes a virtual second, and the call waits for it.
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"start quic://192.0.2.1:1 0", "start quic://192.0.2.2:2 300",
                                      "connected quic://192.0.2.1:1 400", "connected quic://192.0.2.2:2 400",
                                      "closed quic://192.0.2.2:2 lost the race 1400", "returned 1400"}));
  EXPECT_EQ(capture.count(kTarget, "endpoint failed"), 0u);
}

TEST_F(RegistryTest, CancellationBeatsAConnectionOfTheSameMoment) {
  auto q = add(TransportKind::Quic);
  q->answer(quic("192.0.2.1:1"), Answer::connects(100ms));
  rt::CancellationToken cancel;
  // Scheduled before the dial's own timer: both fall due at 100 ms, the cancel first.
  auto timer = clock.schedule(ioc.get_executor(), clock.now() + 100ms, [cancel] { cancel.cancel(); });
  auto r = dial({quic("192.0.2.1:1")}, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Cancelled);
  EXPECT_EQ(r.error().display(), "operation cancelled");
  EXPECT_TRUE(journal.has("returned 100"));
  EXPECT_EQ(capture.count(kTarget, "endpoint failed"), 0u);
}

TEST_F(RegistryTest, CancellingWhileAttemptsRunEndsTheRaceAtOnce) {
  add(TransportKind::Quic);
  add(TransportKind::Tcp);
  rt::CancellationToken cancel;
  auto timer = clock.schedule(ioc.get_executor(), clock.now() + 2s, [cancel] { cancel.cancel(); });
  auto r = dial({quic("192.0.2.1:1"), quic("192.0.2.2:2"), tcp("192.0.2.3:3")}, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Cancelled);
  EXPECT_TRUE(journal.has("returned 2000"));
  EXPECT_EQ(capture.count(kTarget, "trying endpoint"), 3u);
  EXPECT_EQ(capture.count(kTarget, "endpoint failed"), 0u);

  // A token cancelled before the call: the first attempt ends at once.
  journal.lines.clear();
  auto again = dial({quic("192.0.2.1:1"), tcp("192.0.2.3:3")}, cancel);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), TransportError::Kind::Cancelled);
  EXPECT_TRUE(journal.has("returned 2000"));
  EXPECT_EQ(capture.count(kTarget, "endpoint failed"), 0u);
}

TEST_F(RegistryTest, AnAttemptThatThrowsIsRecordedWithoutALog) {
  auto q = add(TransportKind::Quic);
  q->answer(quic("192.0.2.1:1"), Answer::throws());
  auto r = dial({quic("192.0.2.1:1")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TransportError::Kind::Other);
  EXPECT_EQ(r.error().display(), "transport exploded");
  EXPECT_EQ(capture.count(kTarget, "endpoint failed"), 0u);

  // The delay to the next start runs in full after such a failure.
  journal.lines.clear();
  q->answer(quic("192.0.2.2:2"), Answer::connects(0ms));
  auto won = dial({quic("192.0.2.1:1"), quic("192.0.2.2:2")});
  ASSERT_TRUE(won);
  EXPECT_TRUE(journal.has("start quic://192.0.2.2:2 300"));
}

}  // namespace
}  // namespace vhb::transport
