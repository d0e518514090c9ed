// Mirrored notifications served between two nodes over TCP on loopback:
// alpha opens "notification" streams, beta serves them with recording
// providers or its defaults.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "feature/notification.hpp"
#include "node/tests/node_fixture.hpp"
#include "session/feature_stream.hpp"
#include "testing/drive.hpp"
#include "trust/grant.hpp"

namespace vhb::node::test {
namespace {

using protocol::Capability;
using protocol::MessageType;

// Records every call of slots 7 and 12; answers with `failure` when given.
class RecordingNotifications final : public feature::NotificationSink, public feature::NotificationReplier {
 public:
  // One answer serves all four methods: with no `failure` each call succeeds, otherwise each call
  // fails with that same text.
  explicit RecordingNotifications(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}

  rt::Task<feature::ServiceResult> show(identity::DeviceInfo, feature::Notification notification) override {
    co_return record("show " + codec::to_json(notification));
  }
  rt::Task<feature::ServiceResult> dismiss(identity::DeviceInfo, std::string key) override {
    co_return record("sink dismiss " + key);
  }
  // Logs the number of code points but only the first eight bytes of the text. "on my way" gives
  // "9 chars on my wa", and a run of two-byte characters shows four of them. Keep test texts from
  // splitting a character at byte eight.
  rt::Task<feature::ServiceResult> reply(std::string key, std::string text) override {
    co_return record(fmt::format("reply {} {} chars {}", key, codec::decode_utf8(text).size(), text.substr(0, 8)));
  }
  // Has the same name as the sink's dismiss but takes no sender. The "sink" and "replier" prefixes
  // are what tells the two apart in the log.
  rt::Task<feature::ServiceResult> dismiss(std::string key) override { co_return record("replier dismiss " + key); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // The call is stored before the answer is chosen, so a failing provider still leaves its line in
  // calls(). `failure_` is copied, not moved out, because later calls need it again.
  feature::ServiceResult record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure_) return *failure_;
    return {};
  }

  std::optional<std::string> failure_;
  // Called by the notification feature on the network thread; the test reads
  // the calls between runs of it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A Notify that lacks its required fields but the app.
struct AppOnly {
  std::string app;
};
// Describes only `app`, so the encoded body has no other key. Read as a Notification it stops at
// the first absent field, which the "undecodable notify" case expects to be `app_id`.
constexpr auto codec_record(codec::tag<AppOnly>) {
  return codec::record<AppOnly>("AppOnly", codec::field("app", &AppOnly::app));
}

// Type and payload are set independently, so a case can pair a message type with a body that does
// not belong to it, as Ack with AppOnly does.
struct Request {
  std::optional<MessageType> type;  // none: the stream ends without a message
  std::variant<feature::Notification, feature::NotifyReplyPayload, feature::NotifyDismissPayload, AppOnly> payload;
};

Request notify(const feature::Notification& n) { return {MessageType::Notify, n}; }
Request reply(std::string key, std::string text) {
  return {MessageType::NotifyReply, feature::NotifyReplyPayload{std::move(key), std::move(text)}};
}
Request dismiss(std::string key) { return {MessageType::NotifyDismiss, feature::NotifyDismissPayload{std::move(key)}}; }

// Needs `request.type` to be set, since each branch dereferences it; exchange() checks that first.
// Each alternative gets its own send call because the payload's static type selects the encoding.
// Both arguments are references, so they must outlive the await; exchange() holds them in its own
// coroutine frame.
rt::Task<session::SessionResult<void>> send_request(session::SessionStream& stream, const Request& request) {
  if (const auto* n = std::get_if<feature::Notification>(&request.payload))
    co_return co_await stream.send(*request.type, *n);
  if (const auto* r = std::get_if<feature::NotifyReplyPayload>(&request.payload))
    co_return co_await stream.send(*request.type, *r);
  if (const auto* d = std::get_if<feature::NotifyDismissPayload>(&request.payload))
    co_return co_await stream.send(*request.type, *d);
  co_return co_await stream.send(*request.type, std::get<AppOnly>(request.payload));
}

// What the opener receives, one text per message, until the end.
rt::Task<std::vector<std::string>> exchange(session::Session session, Request request) {
  // Session and request are taken by value, so the coroutine frame owns them for as long as it is
  // suspended. A failure to open or send becomes the single returned text, which then shows up in
  // the test's comparison.
  std::vector<std::string> seen;
  auto stream = co_await session::open_feature_stream(session, Capability::Notification);
  if (!stream) co_return std::vector<std::string>{"open: " + stream.error().display()};
  // Without a type nothing is sent and the stream is finished straight away, which beta reports as
  // "stream ended".
  if (request.type) {
    auto sent = co_await send_request(*stream, request);
    if (!sent) co_return std::vector<std::string>{"send: " + sent.error().display()};
  }
  (void)co_await stream->finish();
  // A refusal takes two reads, the peer error and then "end", so the loop goes on after a message.
  // The bound of four stops a server that keeps sending from holding the test forever.
  for (int i = 0; i < 4; ++i) {
    auto next = co_await stream->recv_envelope();
    // A result that holds an empty optional is the orderly end of the stream; a result without a
    // value is an error and is handled below.
    if (next && !*next) {
      seen.push_back("end");
      break;
    }
    if (!next) {
      seen.push_back(next.error().display());
      // A peer error is an answer from beta, and the end of the stream can still follow it. After
      // another kind of error nothing more is read, so a dropped stream yields exactly one text.
      if (next.error().kind() != session::SessionError::Kind::PeerError) break;
      continue;
    }
    seen.push_back((*next)->ty == MessageType::Ack ? "ack"
                                                   : fmt::format("type {:#06x}", static_cast<unsigned>((*next)->ty)));
  }
  co_return seen;
}

// The notification events beta published, as texts.
std::vector<std::string> notification_events(const std::vector<NodeEvent>& events, const identity::DeviceId& from) {
  // Events from other senders and of other kinds are skipped. A refusal is not filtered by
  // feature; its name opens the text instead, so feature "notification" with reason "empty app"
  // becomes "notification refused: empty app".
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (auto* e = std::get_if<NodeEvent::FeatureRefused>(&event.value)) {
      if (e->from == from) out.push_back(e->feature + " refused: " + e->reason);
    } else if (auto* e = std::get_if<NodeEvent::NotificationReceived>(&event.value)) {
      if (e->from == from) out.push_back("received " + codec::to_json(e->notification));
    } else if (auto* e = std::get_if<NodeEvent::NotificationReplied>(&event.value)) {
      if (e->from == from) out.push_back("replied " + e->key);
    } else if (auto* e = std::get_if<NodeEvent::NotificationDismissed>(&event.value)) {
      if (e->from == from) out.push_back("dismissed " + e->key);
    }
  }
  return out;
}

// Repeats a whole string, which the fill constructor of std::string cannot do; the two-byte
// "\xC3\xA9" needs it.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Opens one session from alpha to beta per test, and each run() opens a new stream on it. A stream
// that beta drops must therefore leave the session usable for the cases after it.
class NotificationStreams : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would use nodes that may not have been set up.
    if (HasFatalFailure()) return;
    // The grant is stored on beta, the serving side, and names alpha. It is in place before the
    // connection so that the requests reach the providers.
    ASSERT_TRUE(b.node->trust.set_grant(a.info.device_id, Capability::Notification, trust::Grant::Allow));
    auto opened = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Notification));
    ASSERT_TRUE(opened) << opened.error().display();
    session = *opened;
  }

  // Sends `request` to beta and returns what alpha saw and the one event beta published.
  std::pair<std::vector<std::string>, std::vector<std::string>> run(Request request) {
    // Subscribing before the exchange means an event published while it runs is not missed. A new
    // subscription for each run also keeps earlier cases' events out.
    auto events = b.node->subscribe();
    auto seen = testing::block_on_real(ioc, exchange(*session, std::move(request)));
    std::vector<std::string> published;
    // Alpha may see the end of the stream before beta has published its event, so the loop runs on
    // until one arrives. It stops at the first drain that yields a matching event.
    testing::run_until_real(ioc, [&] {
      for (auto& e : notification_events(drain(events), a.info.device_id)) published.push_back(e);
      return !published.empty();
    });
    return {seen, published};
  }

  // Empty until SetUp has connected; run() dereferences it without checking.
  std::optional<session::Session> session;
};

// A stream the server drops without a reply.
const std::string kDropped = "stream truncated before authenticated end";

const feature::Notification kMail{.app = "Mail", .app_id = "org.mail", .title = "Hi", .posted_at = 7, .key = "k1"};

TEST_F(NotificationStreams, EachRequestIsAnsweredCleanedAndAnnounced) {
  auto with_title = [](std::string title) {
    auto n = kMail;
    n.title = std::move(title);
    return n;
  };
  auto with_app = [](std::string app) {
    auto n = kMail;
    n.app = std::move(app);
    return n;
  };
  const std::string mail_json = codec::to_json(kMail);
  // A title made only of control characters is expected to become absent, not an empty string, so
  // the expected JSON is built from a copy with the title reset.
  const std::string untitled_clean = codec::to_json([] {
    auto n = kMail;
    n.title.reset();
    return n;
  }());
  struct Case {
    std::string name;
    Request request;
    std::optional<std::string> failure;  // the providers' answer
    std::vector<std::string> seen;
    std::vector<std::string> calls;
    std::string event;
  };
  // 256 bytes is the longest key accepted; the 257-byte case below is refused before a provider is
  // called.
  const std::string k256(256, 'k');
  // Invalid content gets a peer error and reaches no provider, a provider's failure gets a peer
  // error after the call was recorded, and a message that cannot be read gets a dropped stream.
  // Dismiss differs: it is acknowledged even if both providers fail. The reply limit counts
  // characters, not bytes: 1500 two-byte characters are 3000 bytes and are cut to 1000 characters.
  const std::vector<Case> cases = {
      {"notify", notify(kMail), {}, {"ack", "end"}, {"show " + mail_json}, "received " + mail_json},
      {"control-only title",
       notify(with_title("\x01\x02\t")),
       {},
       {"ack", "end"},
       {"show " + untitled_clean},
       "received " + untitled_clean},
      {"control-only app",
       notify(with_app("\x1B\x7F")),
       {},
       {"peer error BadRequest: notification without app name", "end"},
       {},
       "notification refused: empty app"},
      {"sink fails",
       notify(kMail),
       "no room",
       {"peer error Internal: no room", "end"},
       {"show " + mail_json},
       "notification refused: protocol: no room"},
      {"dismiss 256 bytes",
       dismiss(k256),
       {},
       {"ack", "end"},
       {"sink dismiss " + k256, "replier dismiss " + k256},
       "dismissed " + k256},
      {"dismiss acked though providers fail",
       dismiss("k1"),
       "gone",
       {"ack", "end"},
       {"sink dismiss k1", "replier dismiss k1"},
       "dismissed k1"},
      {"dismiss 257 bytes",
       dismiss(std::string(257, 'k')),
       {},
       {"peer error BadRequest: bad notification key", "end"},
       {},
       "notification refused: bad notification key"},
      {"dismiss empty key",
       dismiss(""),
       {},
       {"peer error BadRequest: bad notification key", "end"},
       {},
       "notification refused: bad notification key"},
      {"reply", reply("k1", "on my way"), {}, {"ack", "end"}, {"reply k1 9 chars on my wa"}, "replied k1"},
      {"reply cut to 1000",
       reply("k1", repeat("\xC3\xA9", 1500)),
       {},
       {"ack", "end"},
       {"reply k1 1000 chars " + repeat("\xC3\xA9", 4)},
       "replied k1"},
      {"blank reply",
       reply("k1", "  \n \n"),
       {},
       {"peer error BadRequest: empty reply", "end"},
       {},
       "notification refused: empty reply"},
      {"reply without key",
       reply("", "yes"),
       {},
       {"peer error BadRequest: empty reply", "end"},
       {},
       "notification refused: empty reply"},
      {"reply fails",
       reply("k1", "yes"),
       "app closed",
       {"peer error NotSupported: app closed", "end"},
       {"reply k1 3 chars yes"},
       "notification refused: not available on that device: app closed"},
      {"no message", Request{}, {}, {kDropped}, {}, "notification refused: session closed: stream ended"},
      {"undecodable notify",
       Request{MessageType::Notify, AppOnly{"x"}},
       {},
       {kDropped},
       {},
       "notification refused: protocol: decode: missing field `app_id`"},
      {"unexpected type",
       Request{MessageType::Ack, AppOnly{"x"}},
       {},
       {kDropped},
       {},
       "notification refused: protocol: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case keeps its calls apart from the others. The same object fills
    // both slots, so its log also proves the order of a dismiss: first the sink, then the replier.
    auto providers = std::make_shared<RecordingNotifications>(c.failure);
    b.node->features.services.notification_sink = providers;
    b.node->features.services.notification_reply = providers;
    const auto [seen, events] = run(c.request);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(providers->calls(), c.calls);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    // Only the start is compared, so the "unexpected type" case can leave the text after
    // "protocol: " open.
    EXPECT_TRUE(events.front().starts_with(c.event)) << events.front();
  }
}

// The slots are left as the fixture made them, so a shown notification ends in beta's inbox and a
// reply is refused, while a dismiss still succeeds.
TEST_F(NotificationStreams, DefaultProvidersRecordRefuseReplyAndAcknowledgeDismiss) {
  {
    const auto [seen, events] = run(notify(kMail));
    EXPECT_EQ(seen, (std::vector<std::string>{"ack", "end"}));
    const auto kept = b.inbox->notifications();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].sender, a.info.device_id);
    EXPECT_EQ(kept[0].notification, kMail);
  }
  {
    const auto [seen, events] = run(reply("k1", "yes"));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"peer error NotSupported: this device cannot reply to notifications", "end"}));
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "notification refused: not available on that device: this device cannot reply to notifications"}));
  }
  {
    const auto [seen, events] = run(dismiss("k1"));
    EXPECT_EQ(seen, (std::vector<std::string>{"ack", "end"}));
    EXPECT_EQ(events, (std::vector<std::string>{"dismissed k1"}));
  }
}

}  // namespace
}  // namespace vhb::node::test
