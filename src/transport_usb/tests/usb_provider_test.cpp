// The provider against an in-memory adb behind the runner's interface: the
// device watcher and the step limits under the test clock, forwards and
// reverse links over real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>

#include "rt/mpsc.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "transport_usb/usb_provider.hpp"
#include "transport_usb/usb_transport.hpp"

namespace vhb::transport_usb {
namespace {

using namespace std::chrono_literals;

// One answer of the stand-in: a finished run, or a run that never ends.
struct StandInAnswer {
  platform::ProcessResult result;
  // When set, `result` isn't delivered in any time a test covers.
  bool hang = false;
};

// A successful run: exit code 0 and nothing on standard error.
StandInAnswer answer_out(std::string out) {
  StandInAnswer a;
  a.result.exit_code = 0;
  a.result.out = std::move(out);
  return a;
}

// Turns a channel into adb's output stream: each string sent is one chunk, so a test decides where
// frames are split.
class StandInStream final : public AdbStream {
 public:
  explicit StandInStream(rt::Receiver<std::string> rx) : rx_(std::move(rx)) {}
  rt::Task<AdbChunk> next(const rt::CancellationToken& cancel) override {
    auto item = co_await rx_.recv(cancel);
    // No item is passed on as the end of the stream, not as an error; that is how a dropped sender
    // looks like adb exiting.
    if (!item) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::move(*item));
  }

 private:
  rt::Receiver<std::string> rx_;
};

// adb in memory: every call is recorded with its time; `answer` decides runs;
// each "track-devices" hands the test a sender (dropped: the stream ends).
class StandInAdb final : public AdbExec {
 public:
  // By default each command succeeds with no output. Tests replace this before they drive the
  // loop.
  std::function<StandInAnswer(const std::string&)> answer = [](const std::string&) { return answer_out(""); };
  std::vector<std::pair<rt::Instant, std::string>> calls;
  // In order of opening, so back() belongs to the newest run.
  std::deque<rt::Sender<std::string>> streams;
  // When false the sender dies as stream() returns, so the run ends as soon as it is read.
  bool keep_streams = true;

  // The path and the time limit are ignored: a hanging run is ended by the provider's own limits
  // or by cancellation, which is what the tests measure.
  rt::Task<AdbRunResult> run(std::filesystem::path, std::vector<std::string> arguments, rt::Duration) override {
    std::string line;
    for (const auto& a : arguments) line += (line.empty() ? "" : " ") + a;
    // Recorded before the answer is asked for, so hanging commands are in the list too.
    calls.emplace_back(rt::clock().now(), line);
    auto a = answer(line);
    // Test-clock time, far longer than any limit the tests reach.
    if (a.hang) co_await rt::sleep_for(std::chrono::hours(1000));
    co_return a.result;
  }
  rt::Task<std::unique_ptr<AdbStream>> stream(std::filesystem::path, std::vector<std::string> arguments) override {
    calls.emplace_back(rt::clock().now(), arguments.front());
    auto [tx, rx] = rt::unbounded_channel<std::string>();
    if (keep_streams) streams.push_back(std::move(tx));
    co_return std::make_unique<StandInStream>(std::move(rx));
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& [at, line] : calls) out.push_back(line);
    return out;
  }
};

// The length is four lower-case hex digits: "S2\tdevice\n" has 10 bytes, so its frame starts with
// "000a".
std::string track_frame(std::string_view payload) { return fmt::format("{:04x}{}", payload.size(), payload); }

struct ProviderRig {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  // Installed before the provider is started and removed after it is gone, so that the provider's
  // timers run on the test clock throughout.
  rt::ScopedClock scoped{clock};
  std::shared_ptr<StandInAdb> adb = std::make_shared<StandInAdb>();
  std::shared_ptr<UsbProvider> provider;

  explicit ProviderRig(UsbConfig config = {}) {
    provider = UsbProvider::start(ioc.get_executor(), std::make_shared<AdbClient>("adb", adb), std::move(config));
  }
  // Cancels first, drops the provider, then runs what is ready, so that its tasks can end while
  // the loop and the clock still exist.
  ~ProviderRig() {
    if (provider) provider->shutdown_token().cancel();
    provider.reset();
    testing::run_ready(ioc);
  }
  void settle() {
    testing::run_until(
        ioc, clock, [] { return false; }, 1ms);
  }
  // Sends to the newest run and lets the provider handle the chunk without moving the clock. The
  // ASSERT leaves only this function, not the calling test.
  void push(std::string chunk) {
    ASSERT_FALSE(adb->streams.empty());
    (void)adb->streams.back().offer(std::move(chunk));
    testing::run_ready(ioc);
  }
};

std::vector<UsbDeviceEvent> drain_usb_events(rt::BroadcastReceiver<UsbDeviceEvent>& rx) {
  std::vector<UsbDeviceEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

TEST(UsbWatcher, FramesFillTheTableAndAnnounceChangesInSerialOrder) {
  UsbConfig config;
  config.reverse_port = std::nullopt;
  ProviderRig rig(config);
  rig.adb->answer = [](const std::string& line) {
    if (line == "devices -l") return answer_out("List of devices attached\nS2 device model:Pixel_7 usb:1-1\n");
    return answer_out("");
  };
  auto events = rig.provider->subscribe();
  // Lets the watcher open its stream; push() needs one.
  testing::run_ready(rig.ioc);
  // Before the first frame nothing is known, so any serial passes. After the empty frame below,
  // the same question about S2 gives Closed.
  EXPECT_TRUE(rig.provider->device_state("anything"));
  rig.push(track_frame(""));
  EXPECT_TRUE(rig.provider->devices_known());
  EXPECT_TRUE(drain_usb_events(events).empty());
  ASSERT_FALSE(rig.provider->device_state("S2"));
  EXPECT_EQ(rig.provider->device_state("S2").error().kind(), transport::TransportError::Kind::Closed);

  rig.push(track_frame("S2\tunauthorized\n"));
  auto first = drain_usb_events(events);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].device.model, std::optional<std::string>("Pixel 7"));
  const auto lines = rig.adb->lines();
  // One listing, made for the new serial, since a frame carries no model.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "devices -l"), 1);

  rig.push(track_frame("S2\tdevice\n"));
  auto second = drain_usb_events(events);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].device.state, DeviceState(DeviceState::Kind::Device));
  // The change of state keeps the model learned earlier, although the frame doesn't repeat it.
  EXPECT_EQ(second[0].device.model, std::optional<std::string>("Pixel 7"));
  EXPECT_TRUE(rig.provider->is_ready("adb:S2"));
  EXPECT_TRUE(rig.provider->is_ready("S2"));
  // The prefix alone names no device.
  EXPECT_FALSE(rig.provider->is_ready("adb:"));

  // An unchanged table announces nothing.
  rig.push(track_frame("S2\tdevice\n"));
  EXPECT_TRUE(drain_usb_events(events).empty());

  // Split across chunks; S2 leaves while S0 and S1 come.
  const auto both = track_frame("S1\toffline\nS0\tdevice\n");
  // The payload has 21 bytes, so the first chunk is "0015S": the whole length and one payload
  // byte. The watcher has to keep it until the rest arrives.
  rig.push(both.substr(0, 5));
  rig.push(both.substr(5));
  auto third = drain_usb_events(events);
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[0].kind, UsbDeviceEvent::Kind::Detached);
  EXPECT_EQ(third[0].device.serial, "S2");
  EXPECT_EQ(third[1].device.serial, "S0");
  EXPECT_EQ(third[2].device.serial, "S1");
  const auto listed = rig.provider->devices();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].serial, "S0");
}

TEST(UsbWatcher, RestartsAfterBackOffWithPollsAtLeastEveryTwoSecondsAndResetsAfterALongRun) {
  ProviderRig rig;
  rig.adb->keep_streams = false;  // every "track-devices" ends at once
  // The seven gaps add up to 61.5 s, so the eighth run starts just inside these 62 s.
  testing::run_until(
      rig.ioc, rig.clock, [] { return false; }, 62s);
  std::vector<rt::Instant> runs;
  std::vector<rt::Instant> polls;
  for (const auto& [at, line] : rig.adb->calls) {
    if (line == "track-devices") runs.push_back(at);
    if (line == "devices -l") polls.push_back(at);
  }
  ASSERT_GE(runs.size(), 8u);
  // The delay doubles from 0.5 s; after 16 s it would be 32 s and is capped at 30 s.
  const std::vector<rt::Duration> gaps = {500ms, 1s, 2s, 4s, 8s, 16s, 30s};
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_EQ(runs[i + 1] - runs[i], gaps[i]) << i;
  // Polling goes on during the long waits, so even in a 30 s gap the device list is at most 2 s
  // old.
  for (std::size_t i = 1; i < polls.size(); ++i) EXPECT_LE(polls[i] - polls[i - 1], 2s);

  // A run of 31 s brings the delay back to 0.5 s.
  rig.adb->keep_streams = true;
  // The run after the one at 61.5 s is due 30 s later, well within this limit, and its stream is
  // kept open.
  testing::run_until(
      rig.ioc, rig.clock, [&] { return !rig.adb->streams.empty(); }, 60s);
  ASSERT_FALSE(rig.adb->streams.empty());
  rig.clock.advance(31s);
  testing::run_ready(rig.ioc);
  // Switched off before the streams are dropped, so the next run ends at once again.
  rig.adb->keep_streams = false;
  const auto ended_at = rig.clock.now();
  // Dropping the sender ends the 31 s run at the time just noted in ended_at.
  rig.adb->streams.clear();
  testing::run_until(
      rig.ioc, rig.clock, [] { return false; }, 1s);
  rt::Instant next_run{};
  for (const auto& [at, line] : rig.adb->calls) {
    // Strictly later than the end, which leaves out the long run itself and those before it.
    if (line == "track-devices" && at > ended_at) {
      next_run = at;
      break;
    }
  }
  EXPECT_EQ(next_run - ended_at, 500ms);
}

// A far end on loopback that answers the preface (or closes at once).
struct FarEnd {
  // Port 0 lets the system pick a free one, which port() then reports.
  boost::asio::ip::tcp::acceptor acceptor;
  bool answer = true;
  explicit FarEnd(boost::asio::io_context& ioc)
      : acceptor(ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {}
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  rt::Task<void> serve() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      // The socket is local to the loop, so going on destroys it and the peer sees the end of the
      // stream before any byte.
      if (!answer) continue;  // closed at once
      std::array<char, 8> got{};
      // Length 8 leaves out the literal's closing zero byte.
      auto [wec, w] = co_await boost::asio::async_write(socket, boost::asio::buffer("VHBMUX1\n", 8),
                                                        boost::asio::as_tuple(boost::asio::use_awaitable));
      auto [rec, r] = co_await boost::asio::async_read(socket, boost::asio::buffer(got),
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)w;
      (void)r;
      (void)wec;
      (void)rec;
      // Keeping the socket keeps the connection open; otherwise it would close at the end of this
      // round.
      kept.push_back(std::move(socket));
    }
  }
  std::vector<boost::asio::ip::tcp::socket> kept;
};

TEST(UsbConnect, ForwardsThenPrefaceAndTwoFailedAttemptsAreRefused) {
  UsbConfig config;
  config.watch_devices = false;
  ProviderRig rig(config);
  FarEnd far(rig.ioc);
  // The port "adb" prints for the forward is that of the far end, so the provider connects
  // straight to it over loopback.
  rig.adb->answer = [&](const std::string& line) {
    if (line == "-s S1 forward tcp:0 tcp:47822") return answer_out(fmt::format("{}\n", far.port()));
    return answer_out("");
  };
  auto serving = rt::spawn(rig.ioc.get_executor(), far.serve());
  auto pipe = testing::block_on(rig.ioc, rig.clock, rig.provider->connect("adb:S1", {}), 5ms);
  ASSERT_TRUE(pipe) << pipe.error().display();
  EXPECT_EQ(rig.provider->forward_rules(), (std::vector<std::pair<std::string, std::uint16_t>>{{"S1", far.port()}}));

  far.answer = false;
  auto refused = testing::block_on(rig.ioc, rig.clock, rig.provider->connect("S1", {}), 5ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), transport::TransportError::Kind::Refused);
  // The refusal carries the cause of the failed preface: the far end closed before sending it.
  EXPECT_TRUE(refused.error().display().ends_with("io: early eof")) << refused.error().display();
  const auto lines = rig.adb->lines();
  // The forward that led nowhere is taken down exactly once, by the port adb had given for it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), fmt::format("-s S1 forward --remove tcp:{}", far.port())), 1);
  auto empty = testing::block_on(rig.ioc, rig.clock, rig.provider->connect("adb:", {}));
  // "adb:" has an empty serial, which is rejected as an address, not looked up as a device.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), transport::TransportError::Kind::Unsupported);
  // The far end's task ends while the far end still exists.
  serving.abort();
  testing::run_ready(rig.ioc);
}

TEST(UsbConnect, ForwardStepEndsAtTenSecondsAndCancellationAtOnce) {
  UsbConfig config;
  config.watch_devices = false;
  ProviderRig rig(config);
  rig.adb->answer = [](const std::string& line) {
    StandInAnswer a = answer_out("");
    // Only forward commands hang, so the wait is spent in that one step of connect.
    a.hang = line.find("forward") != std::string::npos;
    return a;
  };
  const auto start = rig.clock.now();
  auto late = testing::block_on(rig.ioc, rig.clock, rig.provider->connect("S1", {}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), transport::TransportError::Kind::TimedOut);
  EXPECT_EQ(late.error().limit(), std::chrono::seconds(10));
  // Exact because time moves only on the test clock: the step's own 10 s limit ends it, not the
  // run, which would hang on.
  EXPECT_EQ(rig.clock.now() - start, 10s);

  rt::CancellationToken cancel;
  auto connecting = rt::spawn(rig.ioc.get_executor(), rig.provider->connect("S1", cancel));
  testing::run_ready(rig.ioc);
  // 3 s is well inside the 10 s limit, so the end can come only from the cancellation.
  rig.clock.advance(3s);
  testing::run_ready(rig.ioc);
  cancel.cancel();
  testing::run_until(rig.ioc, rig.clock, [&] { return connecting.is_finished(); });
  const auto calls_before = rig.adb->calls.size();
  auto cancelled = testing::block_on(rig.ioc, rig.clock, connecting.join());
  // Two layers: the outer result says that the task ran to its end, the inner one is what connect
  // returned.
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(*cancelled);
  EXPECT_EQ(cancelled->error().kind(), transport::TransportError::Kind::Cancelled);
  EXPECT_EQ(rig.adb->calls.size(), calls_before);
}

// A client of a reverse rule's host port: sends `bytes` and reads what comes back.
struct ReverseClient {
  boost::asio::ip::tcp::socket socket;
  explicit ReverseClient(boost::asio::io_context& ioc) : socket(ioc) {}
};

// Without the watcher, tests hand the device list to reconcile_devices themselves and no tracking
// calls appear.
UsbConfig unwatched_config() {
  UsbConfig config;
  config.watch_devices = false;
  return config;
}

// S1 attached and ready: its reverse rule installed; the rules then.
std::vector<std::pair<std::string, std::uint16_t>> plug_for_reverse(ProviderRig& rig) {
  testing::block_on(rig.ioc, rig.clock,
                    rig.provider->reconcile_devices({AdbDevice{"S1", DeviceState::Kind::Device, {}, {}}}));
  return rig.provider->reverse_rules();
}

TEST(UsbReverse, SixteenQueuedTheNextWaitingTheCapClosesTheOneBeyondAndWrongBytesCloseAtOnce) {
  ProviderRig rig(unwatched_config());
  const auto rules = plug_for_reverse(rig);
  ASSERT_EQ(rules.size(), 1u);
  const auto host_port = rules[0].second;
  EXPECT_EQ(rig.adb->lines().back(), fmt::format("-s S1 reverse tcp:47823 tcp:{}", host_port));
  const boost::asio::ip::tcp::endpoint target(boost::asio::ip::address_v4::loopback(), host_port);

  // Owns the sockets to the end of the test, as a destroyed client would close its connection. The
  // pointers given out stay valid when the vector grows, since it holds unique_ptrs.
  std::vector<std::unique_ptr<ReverseClient>> clients;
  const auto open_client = [&](std::string_view bytes) {
    auto c = std::make_unique<ReverseClient>(rig.ioc);
    // A blocking connect works on this one thread because the system completes it for a listening
    // port before the provider accepts.
    c->socket.connect(target);
    boost::asio::write(c->socket, boost::asio::buffer(bytes.data(), bytes.size()));
    clients.push_back(std::move(c));
    return clients.back().get();
  };
  // Reads until the peer closes or 8 bytes came: true when it closed first.
  const auto closed_early = [&](ReverseClient* c) {
    std::array<char, 8> got{};
    boost::system::error_code ec;
    c->socket.non_blocking(false);
    const auto n = boost::asio::read(c->socket, boost::asio::buffer(got), ec);
    return n < 8 || ec;
  };

  // 16 fill the queue and the 17th has finished its preface but waits for room.
  for (int i = 0; i < 17; ++i) open_client("VHBMUX1\n");
  testing::run_until(
      rig.ioc, rig.clock, [] { return false; }, 1ms, 20ms);
  auto first = testing::block_on(rig.ioc, rig.clock, rig.provider->accept());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "adb:S1");
  testing::run_until(
      rig.ioc, rig.clock, [] { return false; }, 1ms, 20ms);
  // 17 opened less the one taken leaves 16: the waiting link moved into the freed place and wasn't
  // lost.
  for (int i = 0; i < 16; ++i) {
    auto next = rig.provider->accept();
    auto got = testing::block_on(rig.ioc, rig.clock, std::move(next), 5ms);
    ASSERT_TRUE(got) << i;
  }

  // Eight wrong bytes: our preface, then the close.
  auto* wrong = open_client("XXXXXXXX");
  testing::run_until(
      rig.ioc, rig.clock, [] { return false; }, 1ms, 20ms);
  std::array<char, 16> buf{};
  boost::system::error_code ec;
  // The buffer is larger than the preface so that the read goes on to the close: 8 bytes and then
  // eof.
  const auto n = boost::asio::read(wrong->socket, boost::asio::buffer(buf), ec);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(ec, boost::asio::error::eof);

  // 16 queued, 64 in admission (waiting for room), then one beyond.
  for (int i = 0; i < 16 + static_cast<int>(kMaxReverseAdmissions); ++i) open_client("VHBMUX1\n");
  testing::run_until(
      rig.ioc, rig.clock, [] { return false; }, 1ms, 50ms);
  auto* beyond = open_client("");
  testing::run_until(
      rig.ioc, rig.clock, [] { return false; }, 1ms, 20ms);
  // The one beyond doesn't even get the preface, whereas a waiting client does.
  EXPECT_TRUE(closed_early(beyond));
  const auto n2 = boost::asio::read(beyond->socket, boost::asio::buffer(buf), ec);
  EXPECT_EQ(n2, 0u);
}

TEST(UsbReverse, SilentClientIsClosedWhenItsFifteenSecondsAreUp) {
  ProviderRig rig(unwatched_config());
  const auto rules = plug_for_reverse(rig);
  ASSERT_EQ(rules.size(), 1u);
  ReverseClient silent(rig.ioc);
  silent.socket.connect({boost::asio::ip::address_v4::loopback(), rules[0].second});
  const auto start = rig.clock.now();
  // A timer of our own just before the limit, so that the clock stops there.
  auto before_limit = rt::spawn(rig.ioc.get_executor(), []() -> rt::Task<void> { co_await rt::sleep_for(14900ms); }());
  testing::run_until(
      rig.ioc, rig.clock, [&] { return before_limit.is_finished(); }, 1h, 5ms);
  std::array<char, 8> preface{};
  // The provider sends its preface without waiting for the client's, so a silent client can read
  // it.
  boost::asio::read(silent.socket, boost::asio::buffer(preface));
  EXPECT_EQ(std::string(preface.data(), 8), "VHBMUX1\n");
  // Non-blocking, so that one read tells the cases apart: would_block means open with nothing to
  // read, eof means closed.
  silent.socket.non_blocking(true);
  boost::system::error_code ec;
  std::array<char, 1> more{};
  silent.socket.read_some(boost::asio::buffer(more), ec);
  EXPECT_EQ(ec, boost::asio::error::would_block) << "closed before 15 s";
  // Moves the clock from 14.9 s past the handshake limit; the short run after it lets the close
  // take effect.
  testing::run_until(
      rig.ioc, rig.clock, [&] { return rig.clock.now() - start >= kReverseHandshakeTimeout; }, 1s, 5ms);
  testing::run_until(
      rig.ioc, rig.clock, [] { return false; }, 1ms, 20ms);
  // Blocking again, so the read waits for the close to arrive instead of reporting would_block.
  silent.socket.non_blocking(false);
  silent.socket.read_some(boost::asio::buffer(more), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
}

}  // namespace
}  // namespace vhb::transport_usb
