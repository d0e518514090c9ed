// Remote input between two agents over TCP on loopback: alpha opens input
// sessions on beta through the local API and sends events; beta asks its
// user, then hands each batch to a recording injector. Time is the test
// clock's, moved only where a test says so.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "agent/dispatch.hpp"
#include "agent/remote_input.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "codec/api.hpp"
#include "feature/remote_input_service.hpp"
#include "node/desktop_input.hpp"
#include "platform/tests/xvfb_server.hpp"
#include "session/feature_stream.hpp"
#include "testing/drive.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "trust/grant.hpp"

namespace vhb::agent::test {
namespace {

using feature::InputEvent;
using protocol::Capability;
using protocol::MessageType;

// Slot 8 that keeps every batch; everything runs on the io thread.
class RecordingInjector final : public feature::InputInjector {
 public:
  bool available() const override { return true; }
  // The batch is recorded before `failure` is looked at, so a failing injection still shows up in
  // `batches`.
  rt::Task<feature::ServiceResult> inject(std::vector<InputEvent> events) override {
    batches.push_back(std::move(events));
    if (failure) co_return feature::ServiceResult(boost::system::in_place_error, *failure);
    co_return feature::ServiceResult();
  }
  rt::Task<feature::ServiceResult> finish() override {
    // Tests read this as the number of sessions that have released the injector.
    ++finished;
    co_return feature::ServiceResult();
  }
  std::size_t injected() const {
    std::size_t n = 0;
    for (const auto& b : batches) n += b.size();
    return n;
  }

  std::vector<std::vector<InputEvent>> batches;
  int finished = 0;
  // While this is set, every `inject` fails with this text, yet `available()` stays true, so a
  // session can still be opened and fail later.
  std::optional<std::string> failure;
};

// The JSON form goes through alpha's local API; `move_batch` builds the same events as a typed
// payload for streams the tests drive themselves.
nlohmann::json moves(std::size_t n) {
  nlohmann::json events = nlohmann::json::array();
  for (std::size_t i = 0; i < n; ++i) events.push_back({{"t", "move"}, {"dx", 1}, {"dy", 0}});
  return events;
}

feature::InputEventsPayload move_batch(std::size_t n) {
  return feature::InputEventsPayload{std::vector<InputEvent>(n, InputEvent{InputEvent::Move{1, 0}})};
}

// Both agents and the test share one io loop, so nothing moves unless a helper drives it. Requests
// go in through `call`, beta's consent is handled by `with_consent`, and results are read from the
// injector and from the pushes of either side. Pushes drained from beta collect in `b_seen`, which
// `with_consent` clears at the start of each new prompt.
class RemoteInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves `SetUp` early, and gtest then skips the test body, so no test runs
    // with unpaired agents.
    ASSERT_EQ(start_paired_agents(ioc, a, b, Capability::RemoteInput), std::nullopt);
    // The injector is swapped in before any session starts; a test that needs another one replaces
    // it the same way.
    b.agent->node->features.services.input_injector = injector;
    a_pushes = a.agent->pushes.subscribe();
    b_pushes = b.agent->pushes.subscribe();
  }
  void TearDown() override {
    a.stop(ioc);
    b.stop(ioc);
  }

  DispatchResult call(TestAgent& side, const nlohmann::json& request) {
    auto read = read_request(request, Entry::desktop);
    // A request that cannot be read becomes an ordinary error result, so callers check one kind of
    // error for both reading and dispatching.
    if (!read) return DispatchResult(boost::system::in_place_error, read.error().display());
    // This blocks until the request is finished, so it must not be used for one that waits on
    // beta's user: nobody could answer meanwhile. `start_session` covers that case.
    return testing::block_on_real(ioc, dispatch_agent_request(side.agent, std::move(*read)));
  }
  DispatchResult send(const std::string& session, nlohmann::json events) {
    return call(a, {{"method", "input_events"}, {"params", {{"session", session}, {"events", std::move(events)}}}});
  }
  DispatchResult stop(const std::string& session) {
    return call(a, {{"method", "input_stop"}, {"params", {{"session", session}}}});
  }

  // The first push of `type` (and, for node events, of `event`) seen on `pushes`.
  nlohmann::json wait_push(rt::BroadcastReceiver<PushText>& pushes, std::vector<nlohmann::json>& seen,
                           const std::string& type, const std::string& event = {}) {
    // Stays null if the push never comes, so the caller's checks on its fields then fail.
    nlohmann::json found;
    testing::run_until_real(ioc, [&] {
      // Everything drained is kept in `seen`, and the search starts over from its beginning. A
      // push that arrived earlier, while something else was awaited, is therefore still found, and
      // the same push can be found twice.
      for (auto& p : drain_pushes(pushes)) seen.push_back(std::move(p));
      for (const auto& p : seen) {
        // The event is looked up only when one was asked for, because a push of another type need
        // not have that key and `p` is const, where nlohmann's `operator[]` requires the key to
        // exist.
        if (p["type"] == type && (event.empty() || p["payload"]["event"] == event)) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<nlohmann::json> b_node_events(const std::string& event) {
    // The result is cumulative: it covers everything collected in `b_seen` plus what has just
    // arrived, so waiting for a given count works across repeated calls.
    for (auto& p : drain_pushes(b_pushes)) b_seen.push_back(std::move(p));
    std::vector<nlohmann::json> out;
    for (const auto& p : b_seen) {
      if (p["type"] == "node-event" && p["payload"]["event"] == event) out.push_back(p["payload"]);
    }
    return out;
  }

  // Runs `task` while beta's user answers its consent prompt with `accept`
  // (none: the prompt is left unanswered and the clock moves past beta's limit).
  template <class T>
  T with_consent(rt::Task<T> task, std::optional<bool> accept) {
    // The optional lets `T` be a type without a default constructor, and sharing it keeps the slot
    // alive for the task.
    auto out = std::make_shared<std::optional<T>>();
    // The lambda is a temporary, but it captures nothing and its arguments are copied into the
    // coroutine frame, so the coroutine may outlive it.
    auto h = rt::spawn(ioc.get_executor(), [](rt::Task<T> t, std::shared_ptr<std::optional<T>> o) -> rt::Task<void> {
      *o = co_await std::move(t);
    }(std::move(task), out));
    // Without this, `wait_push` could return an earlier session's prompt and the answer would go
    // to a dead id. Only pushes already drained are dropped; those still in the receiver are
    // collected afterwards.
    b_seen.clear();
    auto prompt = wait_push(b_pushes, b_seen, "consent-request");
    EXPECT_EQ(prompt["payload"]["capability"], "remote_input");
    if (accept) {
      EXPECT_TRUE(b.agent->respond_consent(prompt["payload"]["id"].get<std::uint64_t>(), *accept));
    } else {
      // The clock moves only once the prompt has been seen, so the limit is already running on
      // beta when it is passed.
      clock.advance(feature::kInputConsentLimit);
    }
    // The answer alone is not enough; the loop must run until alpha has heard the outcome, and
    // only then does the slot hold a value to move out.
    EXPECT_TRUE(testing::run_until_real(ioc, [&] { return h.is_finished(); }));
    return std::move(**out);
  }
  // Being a coroutine, this lets the request run beside the prompt handling. The request is taken
  // by value so that it lives in the frame, and it has to be one that `read_request` accepts,
  // since the result is used directly.
  static rt::Task<DispatchResult> dispatched(std::shared_ptr<Agent> agent, nlohmann::json request) {
    auto read = read_request(request, Entry::desktop);
    auto dispatching = dispatch_agent_request(std::move(agent), std::move(*read));
    co_return co_await std::move(dispatching);
  }
  // Passing `std::nullopt` leaves the prompt unanswered, which is different from passing false.
  DispatchResult start_session(std::optional<bool> accept = true) {
    return with_consent(dispatched(a.agent, {{"method", "input_start"}, {"params", {{"device", "beta"}}}}), accept);
  }

  // A remote_input stream of alpha's own, past InputReady.
  static rt::Task<session::SessionResult<session::SessionStream>> raw_stream(std::shared_ptr<node::Node> node,
                                                                             identity::DeviceId peer) {
    // Opening the stream by hand goes round alpha's own batching, so a test can choose the size of
    // each batch on the wire, including one that is too large.
    auto connected = co_await node->connect_for_feature(peer, Capability::RemoteInput);
    if (!connected) co_return session::SessionError::protocol(connected.error().display());
    auto opening = session::open_feature_stream(std::move(*connected), Capability::RemoteInput);
    auto opened = co_await std::move(opening);
    if (!opened) co_return opened.error();
    // Beta's user is asked while this waits, so the function has to run inside `with_consent`.
    auto ready = co_await opened->reader().recv_payload(MessageType::InputReady);
    if (!ready) co_return ready.error();
    co_return std::move(*opened);
  }
  void send_raw(session::SessionStream& stream, const feature::InputEventsPayload& batch) {
    // An assertion in a helper leaves only the helper, so after a failed send the test itself
    // carries on.
    auto sent = testing::block_on_real(ioc, stream.send(MessageType::InputEvents, batch));
    ASSERT_TRUE(sent) << sent.error().display();
  }

  // Beta has let go of the injector and closes the stream, waiting up to 5 s
  // for alpha's end, which never comes; then it publishes the refusal.
  void wait_for_close() {
    // The count starts at zero for each test, so this fits tests with a single session. The clock
    // may move only after this point, because the 5 s wait begins with the close.
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return injector->finished == 1; }));
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return !b_node_events("feature_refused").empty(); }));
  }

  // The clock and its scope come before the loop and the agents, so they are in place when those
  // are built and outlive them at the end.
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  TestAgent b{"beta"};
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  rt::BroadcastReceiver<PushText> a_pushes;
  rt::BroadcastReceiver<PushText> b_pushes;
  std::vector<nlohmann::json> a_seen;
  std::vector<nlohmann::json> b_seen;
};

TEST_F(RemoteInput, EventsGoInBatchesOfSixtyFourUntilStopped) {
  auto started = start_session();
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("in-[0-9a-f]{16}"))) << id;

  // 129 moves split into 64, 64 and a remainder of 1, which covers full batches and a short last
  // one.
  auto sent = send(id, moves(129));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, true);
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return injector->batches.size() == 3; }));
  EXPECT_EQ(injector->batches[0].size(), 64u);
  EXPECT_EQ(injector->batches[1].size(), 64u);
  EXPECT_EQ(injector->batches[2].size(), 1u);
  // An empty list succeeds on a live session; compare the same call below, after the session has
  // been stopped.
  EXPECT_EQ(*send(id, nlohmann::json::array()), true);

  // A second session to the same device is its own; stopping it leaves the first.
  auto second = start_session();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->get<std::string>(), id);
  EXPECT_EQ(*stop(second->get<std::string>()), true);
  ASSERT_TRUE(send(id, moves(2)));
  // 129 from the first send plus 2 now make 131, so the session still works after its neighbour
  // was stopped.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return injector->injected() == 131; }));

  EXPECT_EQ(*stop(id), true);
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return injector->finished == 2; }));
  EXPECT_EQ(send(id, moves(1)).error(), "unknown input session");
  // The session is looked up even when there is nothing to send, so an empty list does not hide an
  // ended session.
  EXPECT_EQ(send(id, nlohmann::json::array()).error(), "unknown input session");
  std::string upper = id;
  // `toupper` is defined only for values of unsigned char and EOF, hence the inner cast. The "in-"
  // prefix makes the result differ from `id` even if its hex part happens to contain digits only.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ids are compared exactly: a leading space or another letter case makes them unknown.
  EXPECT_EQ(send(" " + id, moves(1)).error(), "unknown input session");
  EXPECT_EQ(send(upper, moves(1)).error(), "unknown input session");
  // Stopping is idempotent: an ended session and an id that was never given out both return true.
  EXPECT_EQ(*stop(id), true);
  EXPECT_EQ(*stop("in-0000000000000000"), true);

  // Two sessions give four events, one on and one off each. Those of the first session survive the
  // clearing in `with_consent` because they were still in the receiver at that time.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return b_node_events("remote_input_active").size() == 4; }));
  const auto active = b_node_events("remote_input_active");
  EXPECT_EQ(active[0]["active"], true);
  EXPECT_EQ(active[0]["from"], identity::encode_device_id(a.node.info.device_id));
  EXPECT_EQ(active[3]["active"], false);
  EXPECT_TRUE(b_node_events("feature_refused").empty());
  // A session stopped by its own side ends without a `session-ended` push;
  // `AFailedSendEndsTheSessionWithAPush` shows the other case.
  for (const auto& p : drain_pushes(a_pushes)) EXPECT_NE(p["type"], "session-ended");
}

TEST_F(RemoteInput, ATooLargeBatchEndsTheSessionAndDroppedEventsCallNothing) {
  auto stream = with_consent(raw_stream(a.agent->node, b.node.info.device_id), true);
  ASSERT_TRUE(stream) << stream.error().display();
  // Each of these carries nothing to inject: an unknown event, a media event without a key, a
  // chord with neither key nor character, and a text of only a newline. With all four dropped the
  // batch is empty and the injector is not called.
  feature::InputEventsPayload dropped{{InputEvent{InputEvent::Unknown{}}, InputEvent{InputEvent::Media{}},
                                       InputEvent{InputEvent::Chord{}}, InputEvent{InputEvent::Text{"\n"}}}};
  send_raw(*stream, dropped);
  send_raw(*stream, move_batch(64));
  // 64 is the largest batch accepted, so 65 is the smallest that ends the session.
  send_raw(*stream, move_batch(65));
  wait_for_close();
  EXPECT_EQ(b_node_events("feature_refused")[0]["reason"], "batch too large");
  EXPECT_EQ(b_node_events("feature_refused")[0]["feature"], "remote_input");
  // Only the batch of 64 arrived: the dropped one made no call, and the large one was refused
  // whole, not cut down to 64.
  ASSERT_EQ(injector->batches.size(), 1u);
  EXPECT_EQ(injector->batches[0].size(), 64u);
  EXPECT_EQ(injector->finished, 1);
}

TEST_F(RemoteInput, ThousandEventsAWindowOfOneSecond) {
  auto stream = with_consent(raw_stream(a.agent->node, b.node.info.device_id), true);
  ASSERT_TRUE(stream) << stream.error().display();
  // 20 batches of 60 offer 1200 events within 760 ms. Sixteen batches use 960 of the budget, the
  // next one gets the remaining 40, and the last three get nothing, which gives the 1000 awaited
  // below.
  for (int i = 0; i < 20; ++i) {
    send_raw(*stream, move_batch(60));
    clock.advance(std::chrono::milliseconds(40));
  }
  // The last batch of the window is read once beta has had its turn.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return injector->injected() == 1000; }));
  // The loop moved the clock by 800 ms, so this reaches 1000 ms and a new window opens. All 60
  // events of the next batch then pass, giving 1060.
  clock.advance(std::chrono::milliseconds(200));
  send_raw(*stream, move_batch(60));
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return injector->injected() == 1060; }));
}

TEST_F(RemoteInput, AnInjectorFailureEndsTheSession) {
  // Set before the session opens, this does not stop the prompt or the start; it takes effect only
  // when the first batch is injected.
  injector->failure = "the display went away";
  auto stream = with_consent(raw_stream(a.agent->node, b.node.info.device_id), true);
  ASSERT_TRUE(stream) << stream.error().display();
  send_raw(*stream, move_batch(1));
  wait_for_close();
  EXPECT_EQ(b_node_events("feature_refused")[0]["reason"], "not available on that device: the display went away");
  // A failed injection still releases the injector, and does so exactly once.
  EXPECT_EQ(injector->finished, 1);
}

TEST_F(RemoteInput, ADeclinedOrUnansweredPromptIsDeclinedAndWithdrawn) {
  // The first pass answers no; the second leaves the prompt open until the limit passes. Both must
  // look the same from alpha's side.
  for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
    SCOPED_TRACE(answer ? "declined" : "unanswered");
    auto started = start_session(answer);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "declined on the other device");
    auto resolved = wait_push(b_pushes, b_seen, "consent-resolved");
    EXPECT_EQ(resolved["payload"]["accepted"], false);
    EXPECT_EQ(b.agent->prompts->pending(), 0u);
    // `start_session` cleared what the previous pass had collected, so the second pass cannot be
    // satisfied by the first one's refusal.
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return !b_node_events("feature_refused").empty(); }));
    EXPECT_EQ(b_node_events("feature_refused")[0]["reason"], "declined on the other device");
    EXPECT_TRUE(b_node_events("remote_input_active").empty());
  }
  EXPECT_TRUE(injector->batches.empty());
  // Consent comes before the injector is used, so a refused session has nothing to release.
  EXPECT_EQ(injector->finished, 0);
}

TEST_F(RemoteInput, ADeviceThatCannotInjectSaysSo) {
  b.agent->node->features.services.input_injector = std::make_shared<feature::NoInputInjector>();
  // `call` is enough here, since beta refuses before asking its user; `with_consent` would wait
  // for a prompt that never appears.
  auto started = call(a, {{"method", "input_start"}, {"params", {{"device", "beta"}}}});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "not available on that device: remote input is not supported on this device");
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return !b_node_events("feature_refused").empty(); }));
  // The two sides word it differently: alpha's caller gets a general sentence, while beta's own
  // event names the missing sink.
  EXPECT_EQ(b_node_events("feature_refused")[0]["reason"], "not available on that device: no input sink");
  EXPECT_EQ(b.agent->prompts->pending(), 0u);
}

TEST_F(RemoteInput, AFailedSendEndsTheSessionWithAPush) {
  auto started = start_session();
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->get<std::string>();
  // Dropping the connection beneath an open session leaves alpha's session id registered, so the
  // next send is what discovers the loss.
  testing::block_on_real(ioc, a.agent->node->connections->disconnect(b.node.info.device_id));
  auto sent = send(id, moves(100));
  ASSERT_FALSE(sent);
  auto ended = wait_push(a_pushes, a_seen, "session-ended");
  EXPECT_EQ(ended["payload"]["session"], id);
  // The push carries the same text as the failed call, so a listener and the caller learn the same
  // reason.
  EXPECT_EQ(ended["payload"]["reason"], sent.error());
  EXPECT_EQ(send(id, moves(1)).error(), "unknown input session");
}

TEST_F(RemoteInput, TheServingDeviceInjectsIntoItsDisplay) {
  testing::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  // This replaces the recording injector, so the checks below read the X server's state and what
  // its client reports instead of `batches`.
  b.agent->node->features.services.input_injector =
      std::make_shared<node::DesktopInput>(node::xtest_input_device(xvfb.name()));
  testing::TempDir dir;
  testing::InputClient client;
  ASSERT_TRUE(client.start(xvfb.name(), dir.path()));

  auto started = start_session();
  ASSERT_TRUE(started) << started.error();
  const std::string id = started->get<std::string>();
  ASSERT_TRUE(send(id, nlohmann::json::parse(R"([{"t": "move_to", "x": 10000, "y": 0}])")));
  EXPECT_TRUE(testing::run_until_real(ioc, [&] {
    const auto p = testing::query_pointer(xvfb.name());
    // 10000 ten-thousandths are the width itself, which the server clamps to its last pixel.
    return p && p->x == 1279 && p->y == 0;
  }));
  // One send mixes all the kinds: é as a character that needs its own key mapping, a chord whose
  // capital V arrives as a plain v, and an upward scroll, which X reports as button 4. Escape
  // comes last and tells the client to finish.
  ASSERT_TRUE(send(id, nlohmann::json::parse(R"([{"t": "text", "text": "hé"}, {"t": "chord", "ctrl": true, "ch": "V"},
      {"t": "click", "button": "left"}, {"t": "scroll", "dx": 0, "dy": -1}, {"t": "key", "key": "escape"}])")));
  // Beta injects on this thread: keep it running until the client has seen Escape.
  EXPECT_TRUE(testing::run_until_real(ioc, [&] { return client.done(); }));
  const auto seen = client.finish();
  ASSERT_EQ(seen.exit_code, 0) << seen.err;
  // Escape marks the end and is not listed. The order of the lines shows that events are injected
  // in the order they were sent.
  EXPECT_EQ(seen.out, "key - h\nkey - eacute\nkey ctrl v\nbutton 1\nbutton 4\n");
  EXPECT_TRUE(testing::keymap_has(xvfb.name(), testing::kKeysymEacute));
  EXPECT_EQ(*stop(id), true);
  // The mapping added for é lasts only as long as the session; once it is stopped, the server's
  // keymap no longer has it.
  EXPECT_TRUE(testing::run_until_real(ioc, [&] { return !testing::keymap_has(xvfb.name(), testing::kKeysymEacute); }));
  // The injector's connection goes before its server.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return b_node_events("remote_input_active").size() == 2; }));
  // `xvfb` is a local and is gone before `TearDown` stops beta, so the display injector has to be
  // let go here, after the session has switched off.
  b.agent->node->features.services.input_injector = injector;
}

// The rate budget of one stream, batch by batch, at the instants the batches arrive.
TEST(InputRateWindow, AThousandEventsAWindowDroppedEventsFree) {
  // Only the distance from this instant matters, so the clock's zero will do.
  const rt::Instant t0{};
  feature::InputRateWindow window(t0);
  struct Batch {
    rt::Duration at;
    std::vector<InputEvent> events;
    std::size_t kept;
  };
  const InputEvent move{InputEvent::Move{1, 0}};
  const InputEvent unknown{InputEvent::Unknown{}};
  std::vector<Batch> batches;
  // Batches arrive from 0 to 855 ms, all in the first window. 16 × 60 = 960 pass whole, batch 16
  // keeps 1000 − 960 = 40, and batches 17 to 19 keep none.
  for (int i = 0; i < 20; ++i) {
    batches.push_back({std::chrono::milliseconds(i * 45), std::vector<InputEvent>(60, move),
                       i < 16    ? 60u
                       : i == 16 ? 40u
                                 : 0u});
  }
  // One millisecond before the window ends the budget is still used up, so even a single event is
  // dropped.
  batches.push_back({std::chrono::milliseconds(999), {move}, 0});
  // Exactly one second opens a new window. The three unknown events are removed without being
  // counted, so just 1 of the 1000 is used.
  batches.push_back({std::chrono::seconds(1), {unknown, unknown, move, unknown}, 1});
  // 1 + 998 leaves room for a single event in the window that began at 1 s.
  batches.push_back({std::chrono::milliseconds(1500), std::vector<InputEvent>(998, move), 998});
  // The unknown and the empty media event cost nothing, so the first move takes the last place and
  // the other two are dropped.
  batches.push_back({std::chrono::milliseconds(1600), {unknown, move, InputEvent{InputEvent::Media{}}, move, move}, 1});
  for (std::size_t i = 0; i < batches.size(); ++i) {
    // `admit` edits the list in place, so it works on a copy.
    auto events = batches[i].events;
    window.admit(events, t0 + batches[i].at);
    EXPECT_EQ(events.size(), batches[i].kept) << "batch " << i;
    for (const auto& e : events) EXPECT_EQ(e, move);
  }
}

// The InputEvents payload read by an independent CBOR decoder: one map of
// "events", each event's entries in their order and number.
TEST(InputEventsWire, AnIndependentDecoderSeesTheEntriesInOrder) {
  using E = InputEvent;
  // The list covers the optional parts as well: an empty text, chords with and without `key` and
  // `ch`, and a character outside the 16-bit range.
  const feature::InputEventsPayload payload{{
      E{E::Move{-3, 5}},
      E{E::MoveTo{65535, 20}},
      E{E::Button{feature::MouseButton::right, true}},
      E{E::Click{feature::MouseButton::middle}},
      E{E::Scroll{-25, 1}},
      E{E::Text{""}},
      E{E::Key{feature::InputKey::page_up}},
      E{E::Chord{.ctrl = true}},
      E{E::Chord{.ctrl = true, .key = feature::InputKey::f1}},
      E{E::Chord{.alt = true, .key = feature::InputKey::tab, .ch = U'\U0001F600'}},
      E{E::Media{feature::MediaKey::volume_up}},
      E{E::Unknown{}},
  }};
  const auto bytes = codec::to_cbor(payload);
  // Python dictionaries keep insertion order, so the printed entries show the order on the wire,
  // and the leading number shows whether an unset field was left out. A failed assertion ends the
  // script with a nonzero exit code.
  const std::string script = R"(
import sys, cbor2
data = sys.stdin.buffer.read()
v = cbor2.loads(data)
assert list(v) == ["events"], v
for e in v["events"]:
    print(len(e), ",".join(k + "=" + repr(x) for k, x in e.items()))
)";
  // Built from the byte range, so zero bytes inside the CBOR are kept.
  std::string input(bytes.begin(), bytes.end());
  const auto run = testing::run_process({testing::kSystemPython, "-c", script}, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // A chord writes its four modifiers even when false, 5 entries with `t`; `key` and `ch` add one
  // each only when set, which gives 6 and 7.
  EXPECT_EQ(run.out,
            "3 t='move',dx=-3,dy=5\n"
            "3 t='move_to',x=65535,y=20\n"
            "3 t='button',button='right',down=True\n"
            "2 t='click',button='middle'\n"
            "3 t='scroll',dx=-25,dy=1\n"
            "2 t='text',text=''\n"
            "2 t='key',key='page_up'\n"
            "5 t='chord',ctrl=True,alt=False,shift=False,meta=False\n"
            "6 t='chord',ctrl=True,alt=False,shift=False,meta=False,key='f1'\n"
            "7 t='chord',ctrl=False,alt=True,shift=False,meta=False,key='tab',ch='\U0001F600'\n"
            "2 t='media',key='volume_up'\n"
            "1 t='unknown'\n");
}

}  // namespace
}  // namespace vhb::agent::test
