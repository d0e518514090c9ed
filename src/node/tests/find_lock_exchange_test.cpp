// find_device and lock_screen served by a node: whole exchanges between two
// nodes over TCP on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "feature/find_lock_records.hpp"
#include "feature/find_lock_streams.hpp"
#include "node/tests/node_fixture.hpp"
#include "platform/recording_screen_lock.hpp"
#include "session/feature_stream.hpp"
#include "testing/drive.hpp"

namespace vhb::node::test {

// A find request that leaves out the required locate key.
struct FindRequestWithoutLocate {
  // Its default keeps the one key that is sent valid, so the missing locate key is the only thing
  // wrong with the request.
  bool ring = true;
};
// Lists ring alone, so the encoded payload has no locate key. It is sent as message type
// FindRequest, and the fault shows only when b decodes it.
constexpr auto codec_record(codec::tag<FindRequestWithoutLocate>) {
  return codec::record<FindRequestWithoutLocate>("FindRequest", codec::field("ring", &FindRequestWithoutLocate::ring));
}

namespace {

using protocol::Capability;
using protocol::MessageType;

// What the requesting side saw: the decoded answer, a peer error's text, and
// whether the stream then ended.
struct Seen {
  // Set only when a FindResult arrived and its payload decoded.
  std::optional<feature::DeviceLocation> found;
  std::optional<feature::LockDone> lock;
  // The last error seen; a later one overwrites an earlier one. Tests print it when the answer
  // they expected is missing.
  std::string error;
  // True only for a clean end of stream. It stays false after an error that stops the reading, or
  // when the reads run out first.
  bool ended = false;
};

// Node a asks and node b serves. A test swaps the service in b's features, subscribes to b's
// events, runs one exchange from a, and then compares the answer a saw with the events b
// published. Subscribing has to come before the exchange, because the events are published while
// it runs.
class FindAndLock : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the grants would be set on nodes that may not exist.
    if (HasFatalFailure()) return;
    // Both features are off for a paired device until its owner allows them.
    for (const auto kind : {Capability::FindDevice, Capability::LockScreen}) {
      // The grant belongs to the serving side: it is stored on b and names a.
      ASSERT_TRUE(testing::block_on_real(ioc, b.node->set_grant(a.info.device_id, kind, trust::Grant::Allow)));
    }
  }

  // Sends one request on a fresh stream and gathers what comes back. Kind, message type and
  // payload are independent, so a test can pair them wrongly on purpose.
  template <class Request>
  Seen exchange(Capability kind, MessageType ty, const Request& request) {
    auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, kind));
    if (!session) {
      // The ASSERT macros need a function that returns void, so this records the failure and hands
      // back an empty Seen.
      ADD_FAILURE() << session.error().display();
      return {};
    }
    // The coroutine gets what it needs as by-value parameters, which live in its own frame;
    // captures would live in the lambda object instead.
    return testing::block_on_real(
        ioc, [](session::Session s, Capability kind, MessageType ty, Request request) -> rt::Task<Seen> {
          Seen seen;
          auto stream = co_await session::open_feature_stream(s, kind);
          if (!stream) {
            // The prefix tells a stream that never opened from an error received on an open one.
            seen.error = "open: " + stream.error().display();
            co_return seen;
          }
          (void)co_await stream->send(ty, request);
          // An answer and the end take two reads. The bound stops the loop if the peer keeps
          // sending messages.
          for (int i = 0; i < 4; ++i) {
            auto next = co_await stream->recv_envelope();
            if (!next) {
              seen.error = next.error().display();
              // A peer error is a message on a stream that still works, so reading goes on to see
              // whether the end follows it. Other errors stop the exchange.
              if (next.error().kind() != session::SessionError::Kind::PeerError) co_return seen;
              continue;
            }
            // A successful read that holds no envelope is the end of the stream.
            if (!*next) {
              seen.ended = true;
              co_return seen;
            }
            if ((*next)->ty == MessageType::FindResult) {
              auto r = session::decode_payload<feature::DeviceLocation>((*next)->p);
              if (r) seen.found = *r;
            } else if ((*next)->ty == MessageType::LockDone) {
              auto r = session::decode_payload<feature::LockDone>((*next)->p);
              if (r) seen.lock = *r;
            }
          }
          co_return seen;
        }(*session, kind, ty, request));
  }

  Seen find(const feature::FindRequest& request) {
    return exchange(Capability::FindDevice, MessageType::FindRequest, request);
  }
  // A lock request carries an empty payload; one with content is refused, as the malformed cases
  // below check.
  Seen lock() { return exchange(Capability::LockScreen, MessageType::LockRequest, session::EmptyPayload{}); }

  // The feature events b published about the exchange (connection events
  // left out): waits for the first, then a little longer for any that should
  // not be there.
  std::vector<NodeEvent> events_after(rt::BroadcastReceiver<NodeEvent>& events, bool expect_one = true) {
    std::vector<NodeEvent> seen;
    // Draining removes events from the receiver, so the wanted ones are moved into seen and the
    // rest are dropped.
    const auto take = [&] {
      for (auto& e : drain(events)) {
        if (std::holds_alternative<NodeEvent::FindRequested>(e.value) ||
            std::holds_alternative<NodeEvent::ScreenLocked>(e.value) ||
            std::holds_alternative<NodeEvent::FeatureRefused>(e.value)) {
          seen.push_back(std::move(e));
        }
      }
    };
    if (expect_one) {
      // The condition itself collects, so the wait ends as soon as the first feature event has
      // been taken.
      testing::run_until_real(ioc, [&] {
        take();
        return !seen.empty();
      });
    }
    // The condition is never true, so the loop runs for the whole time: 50 ms after a first event,
    // 100 ms when none is expected.
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(expect_one ? 50 : 100));
    take();
    return seen;
  }

  // Puts a recording finder into b and keeps a shared pointer to it, so the test can script its
  // answers and read what it was asked.
  std::shared_ptr<feature::RecordingDeviceFinder> scripted_find() {
    auto s = std::make_shared<feature::RecordingDeviceFinder>();
    b.node->features.services.find_device = s;
    return s;
  }
};

NodeEvent find_requested(const identity::DeviceId& from, bool ring, bool locate, std::optional<std::string> message) {
  return NodeEvent{NodeEvent::FindRequested{from, ring, locate, std::move(message)}};
}

TEST_F(FindAndLock, TheDefaultProviderAnswersWithBothNotes) {
  auto events = b.node->subscribe();
  // The fields are ring, ring time in seconds, locate and message.
  const auto seen = find({true, std::nullopt, true, "hello"});
  ASSERT_TRUE(seen.found) << seen.error;
  EXPECT_EQ(*seen.found,
            (feature::DeviceLocation{false, std::nullopt,
                                     "this device cannot ring; location is not available on this device"}));
  EXPECT_TRUE(seen.ended);
  // The comparison includes the order: first the request, then the refusal with the same text that
  // a received.
  const std::vector<NodeEvent> told{
      find_requested(a.info.device_id, true, true, "hello"),
      NodeEvent{NodeEvent::FeatureRefused{a.info.device_id, "find_device",
                                          "this device cannot ring; location is not available on this device"}}};
  EXPECT_EQ(events_after(events), told);
}

TEST_F(FindAndLock, NothingAskedIsStillAnsweredAndPublished) {
  auto provider = scripted_find();
  auto events = b.node->subscribe();
  // The ring time of 10 has no effect because ring is false, and a message of control characters
  // alone counts as no message.
  const auto seen = find({false, 10, false, "\n\t"});
  ASSERT_TRUE(seen.found) << seen.error;
  EXPECT_EQ(*seen.found, (feature::DeviceLocation{false, std::nullopt, std::nullopt}));
  EXPECT_TRUE(provider->rings_asked().empty());
  EXPECT_EQ(provider->locates_asked(), 0U);
  EXPECT_EQ(events_after(events), std::vector<NodeEvent>{find_requested(a.info.device_id, false, false, std::nullopt)});
}

TEST_F(FindAndLock, TheProviderGetsTheClampedTimeAndTheCleanedMessage) {
  auto provider = scripted_find();
  const std::string long_text(250, 'm');
  // Ring times are held to 5 to 120, with 30 when none is given: 0 becomes 5, 500 becomes 120 and
  // 6 stays. Messages lose control characters and are cut to 200 characters, but keep their outer
  // spaces.
  const struct {
    feature::FindRequest request;
    feature::RecordingDeviceFinder::Ring asked;
  } cases[] = {
      {{true, std::nullopt, false, std::nullopt}, {30, std::nullopt}},
      {{true, 0, false, "\n\n\t"}, {5, std::nullopt}},
      {{true, 500, false, long_text}, {120, std::string(200, 'm')}},
      {{true, 6, false, " where\r are you "}, {6, " where are you "}},
  };
  for (const auto& c : cases) {
    // One provider records across all the cases, so each case checks that exactly one entry was
    // added and compares the last.
    const auto before = provider->rings_asked().size();
    const auto seen = find(c.request);
    ASSERT_TRUE(seen.found) << seen.error;
    EXPECT_EQ(*seen.found, (feature::DeviceLocation{true, std::nullopt, std::nullopt}));
    const auto asked = provider->rings_asked();
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(asked.back(), c.asked);
  }
}

TEST_F(FindAndLock, OnlyAPlausibleLocationIsSent) {
  auto provider = scripted_find();
  using Fix = feature::LocateResult;
  // The limits themselves are accepted: latitude 90, longitude -180 and accuracy 0. A latitude of
  // 90.5 or an accuracy of -2 drops the location and leaves a note, while the provider's own error
  // text is passed on unchanged.
  const struct {
    const char* name;
    Fix fix;
    std::optional<feature::Location> sent;
    std::optional<std::string> note;
  } cases[] = {
      {"edges", feature::Location{90.0, -180.0, 0.0F, 7}, feature::Location{90.0, -180.0, 0.0F, 7}, std::nullopt},
      {"latitude beyond a pole", feature::Location{90.5, 0.0, 1.0F, 7}, std::nullopt, "invalid location from the OS"},
      {"negative accuracy", feature::Location{1.0, 1.0, -2.0F, 7}, std::nullopt, "invalid location from the OS"},
      {"refused", Fix(boost::system::in_place_error, "location is off"), std::nullopt, "location is off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The false is the result for ringing. These requests do not ask for a ring, so it adds
    // nothing to the note.
    provider->answer(false, c.fix);
    const auto seen = find({false, std::nullopt, true, std::nullopt});
    ASSERT_TRUE(seen.found) << seen.error;
    EXPECT_EQ(*seen.found, (feature::DeviceLocation{false, c.sent, c.note}));
  }
}

TEST_F(FindAndLock, AFailedRingComesBeforeTheLocationNote) {
  auto provider = scripted_find();
  // An infinite accuracy makes the location invalid even though its coordinates are fine, so both
  // halves of the request fail.
  provider->answer(false, feature::Location{0.0, 0.0, std::numeric_limits<float>::infinity(), 1});
  auto events = b.node->subscribe();
  const auto seen = find({true, std::nullopt, true, std::nullopt});
  ASSERT_TRUE(seen.found) << seen.error;
  const std::string note = "this device cannot ring; invalid location from the OS";
  EXPECT_EQ(*seen.found, (feature::DeviceLocation{false, std::nullopt, note}));
  // The asked device tells its own user what it could not do, after the request itself.
  const auto published = events_after(events);
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<NodeEvent::FindRequested>(published[0].value));
  EXPECT_EQ(published[1], (NodeEvent{NodeEvent::FeatureRefused{a.info.device_id, "find_device", note}}));
}

TEST_F(FindAndLock, AMalformedOrWrongRequestIsRefusedWithoutAnswer) {
  auto provider = scripted_find();
  const struct {
    const char* name;
    // Held as a function so that the exchange runs inside the loop, after the subscription.
    std::function<Seen()> send;
    std::string feature;
  } cases[] = {
      {"find without locate",
       [&] { return exchange(Capability::FindDevice, MessageType::FindRequest, FindRequestWithoutLocate{}); },
       "find_device"},
      {"find of another type",
       [&] { return exchange(Capability::FindDevice, MessageType::LockRequest, session::EmptyPayload{}); },
       "find_device"},
      {"lock with a payload",
       [&] { return exchange(Capability::LockScreen, MessageType::LockRequest, feature::LockDone{}); }, "lock_screen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new subscription for each case keeps the events of one from being counted in the next.
    auto events = b.node->subscribe();
    const auto seen = c.send();
    EXPECT_FALSE(seen.found);
    EXPECT_FALSE(seen.lock);
    const auto published = events_after(events);
    // Exactly one event: a request that does not decode is not also published as FindRequested.
    ASSERT_EQ(published.size(), 1u);
    const auto* refused = std::get_if<NodeEvent::FeatureRefused>(&published[0].value);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->from, a.info.device_id);
    EXPECT_EQ(refused->feature, c.feature);
    // Only the prefix is compared, since the rest of the reason depends on what was wrong.
    EXPECT_EQ(refused->reason.rfind("protocol: ", 0), 0u) << refused->reason;
  }
  EXPECT_TRUE(provider->rings_asked().empty());
}

TEST_F(FindAndLock, ALockThatWorksIsPublished) {
  auto locker = std::make_shared<platform::RecordingScreenLocker>();
  b.node->features.services.screen_locker = locker;
  auto events = b.node->subscribe();
  const auto seen = lock();
  ASSERT_TRUE(seen.lock) << seen.error;
  EXPECT_EQ(*seen.lock, (feature::LockDone{true, std::nullopt}));
  EXPECT_TRUE(seen.ended);
  // One request must lead to one call of the locker, with no retry.
  EXPECT_EQ(locker->lock_calls(), 1u);
  const std::vector<NodeEvent> locked{
      NodeEvent{NodeEvent::ScreenLocked{a.info.device_id, "locked from another device"}}};
  EXPECT_EQ(events_after(events), locked);
}

TEST_F(FindAndLock, ALockTheProviderRefusesIsAnsweredAndToldOnThisDeviceToo) {
  auto locker = std::make_shared<platform::RecordingScreenLocker>();
  locker->fail_with("the session is not active");
  b.node->features.services.screen_locker = locker;
  auto events = b.node->subscribe();
  const auto seen = lock();
  ASSERT_TRUE(seen.lock) << seen.error;
  // A failed lock is still a normal LockDone answer, with false and the provider's text, not a
  // peer error.
  EXPECT_EQ(*seen.lock, (feature::LockDone{false, "the session is not active"}));
  // No screen_locked, but a word on the device that did not lock.
  const std::vector<NodeEvent> told{NodeEvent{
      NodeEvent::FeatureRefused{a.info.device_id, "lock_screen", "could not lock: the session is not active"}}};
  EXPECT_EQ(events_after(events), told);
}

TEST_F(FindAndLock, ADeviceWithoutAScreenLockSaysSo) {
  const struct {
    const char* name;
    // The default locker is copied into the table before the loop replaces the service on b.
    std::shared_ptr<platform::ScreenLocker> locker;
  } cases[] = {{"the default", b.node->features.services.screen_locker},
               {"a locker that cannot lock", std::make_shared<platform::RecordingScreenLocker>(false)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.node->features.services.screen_locker = c.locker;
    auto events = b.node->subscribe();
    const auto seen = lock();
    // Unlike a lock that fails, a device that cannot lock at all sends no LockDone, only a
    // NotSupported error and the end. The text a receives differs from the reason b publishes.
    EXPECT_FALSE(seen.lock);
    EXPECT_EQ(seen.error, "peer error NotSupported: this device cannot be locked remotely");
    EXPECT_TRUE(seen.ended);
    const std::vector<NodeEvent> refused{NodeEvent{
        NodeEvent::FeatureRefused{a.info.device_id, "lock_screen", "not available on that device: no screen lock"}}};
    EXPECT_EQ(events_after(events), refused);
  }
}

}  // namespace
}  // namespace vhb::node::test
