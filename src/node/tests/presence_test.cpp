// The presence lock under the test clock: the chosen device's sessions going
// down and up, and the computer locked once it has stayed away for its grace.
#include <gtest/gtest.h>

#include "node/team_presence.hpp"
#include "node/tests/node_fixture.hpp"
#include "platform/recording_screen_lock.hpp"
#include "presence/presence_lock.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"

namespace vhb::node::test {
namespace {

// Runs one real node whose presence lock watches a phone with a grace of 10 seconds. The phone is
// never started: it lends its identity, and its comings and goings are events that the tests emit
// on the node.
class PresenceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node.seed_trust(phone.info);
    node.config.tcp_port = std::nullopt;
    auto services = feature::PlatformServices::create(node.prompt, node.inbox, node.config.max_transfer_bytes);
    // The same locker object stays in the fixture, so the tests can count the lock calls made by
    // the node.
    services.screen_locker = locker;
    auto started = testing::block_on(ioc, clock, start_node(node.config, std::move(services), node.keys));
    ASSERT_TRUE(started) << started.error().display();
    node.node = std::move(*started);
    // Written straight to the node's data directory after the start, without going through
    // set_presence_lock. The tests that follow therefore rely on the node reading the file later
    // than its start.
    ASSERT_TRUE(presence::save_presence_lock(node.data_dir(), presence::PresenceLock{phone.info.device_id, 10}));
    // Subscribed before a test emits anything, so the events of the whole test are there to drain.
    events = node.node->subscribe();
  }
  void TearDown() override { testing::block_on(ioc, clock, shutdown_node(*node.node)); }

  // Lets the node's tasks run, then moves the clock by `d` in one-second steps.
  void pass(rt::Duration d) {
    // Lets an event that was just emitted be handled first, so that its grace begins at the
    // present time and not after the first step.
    settle();
    const auto end = clock.now() + d;
    while (clock.now() < end) {
      // The last step is cut to what remains, so the clock stops exactly at the end: 2.5 seconds
      // become steps of 1, 1 and 0.5.
      clock.advance(std::min<rt::Duration>(std::chrono::seconds(1), end - clock.now()));
      settle();
    }
  }
  // Runs what is ready, the presence file's reads on the worker pool included.
  void settle() { testing::run_ready(ioc); }
  void down(const identity::DeviceId& device) { node.node->emit(NodeEvent{NodeEvent::SessionDown{device, "gone"}}); }
  void up(const identity::DeviceId& device) {
    node.node->emit(NodeEvent{NodeEvent::SessionUp{device, transport::TransportKind::Tcp}});
  }

  boost::asio::io_context ioc;
  rt::TestClock clock;
  // Declared after the clock it refers to and before the nodes, so it is in place while they are
  // built and outlives them.
  rt::ScopedClock scoped{clock};
  std::shared_ptr<platform::RecordingScreenLocker> locker = std::make_shared<platform::RecordingScreenLocker>();
  TestNode node{"desk"};
  TestNode phone{"phone"};
  rt::BroadcastReceiver<NodeEvent> events;
};

TEST_F(PresenceLockTest, DeviceBackWithinItsGraceLocksNothing) {
  down(phone.info.device_id);
  pass(std::chrono::seconds(5));
  up(phone.info.device_id);
  pass(std::chrono::seconds(30));
  EXPECT_EQ(locker->lock_calls(), 0u);
}

TEST_F(PresenceLockTest, DeviceThatLeavesAgainLocksOnceAfterTheGraceOfItsLastDeparture) {
  down(phone.info.device_id);
  pass(std::chrono::seconds(3));
  up(phone.info.device_id);
  pass(std::chrono::seconds(1));
  down(phone.info.device_id);  // t = 4
  // Second 13 lies past the end of the first departure's grace at 10 but before that of the second
  // at 14. A grace left running from the first would show up here.
  pass(std::chrono::seconds(9));
  EXPECT_EQ(locker->lock_calls(), 0u);  // t = 13
  pass(std::chrono::seconds(1));
  EXPECT_EQ(locker->lock_calls(), 1u);  // t = 14
  // Staying away for three more graces must not lock a second time.
  pass(std::chrono::seconds(30));
  EXPECT_EQ(locker->lock_calls(), 1u);
  bool locked_event = false;
  for (const auto& e : drain(events)) {
    if (node_event_text(e) == R"({"by":null,"event":"screen_locked","reason":"phone left"})") locked_event = true;
  }
  EXPECT_TRUE(locked_event);
}

TEST_F(PresenceLockTest, OtherDevicesAndAMissingSettingChangeNothing) {
  // The node's own id serves as a device other than the chosen one. Twenty seconds is twice the
  // grace, so a lock would have had time to happen.
  down(node.info.device_id);
  pass(std::chrono::seconds(20));
  ASSERT_TRUE(presence::save_presence_lock(node.data_dir(), std::nullopt));
  down(phone.info.device_id);
  pass(std::chrono::seconds(20));
  EXPECT_EQ(locker->lock_calls(), 0u);
}

std::string outcome(const NodeResult<void>& r) { return r ? "ok" : r.error().display(); }

// The cases share one presence file and run in order, so a refused case expects the value left by
// the last accepted one. Grace 9 leaves the 10 from SetUp, and 3601 leaves the 3600 stored just
// before it. Reordering the table changes the expected values.
TEST_F(PresenceLockTest, ASettingIsStoredOnlyWhenEveryCheckPasses) {
  // This id is not seeded as trusted, unlike the phone's. The temporary node behind it is gone
  // after this line.
  const auto stranger = TestNode("stranger").info.device_id;
  const std::string not_lockable = "this device cannot lock its screen";
  const struct {
    const char* name;
    std::optional<PresenceLockSetting> setting;
    bool can_lock;
    std::string answer;
    std::optional<presence::PresenceLock> stored;  // afterwards
  } cases[] = {
      {"grace 9", PresenceLockSetting{phone.info.device_id, 9}, true,
       "grace must be 10\u2013"
       "3600 seconds",
       presence::PresenceLock{phone.info.device_id, 10}},
      {"grace 10", PresenceLockSetting{phone.info.device_id, 10}, true, "ok",
       presence::PresenceLock{phone.info.device_id, 10}},
      {"grace 3600", PresenceLockSetting{phone.info.device_id, 3600}, true, "ok",
       presence::PresenceLock{phone.info.device_id, 3600}},
      {"grace 3601", PresenceLockSetting{phone.info.device_id, 3601}, true,
       "grace must be 10\u2013"
       "3600 seconds",
       presence::PresenceLock{phone.info.device_id, 3600}},
      {"untrusted", PresenceLockSetting{stranger, 60}, true, "unknown device: " + identity::encode_device_id(stranger),
       presence::PresenceLock{phone.info.device_id, 3600}},
      {"cannot lock", PresenceLockSetting{phone.info.device_id, 60}, false, not_lockable,
       presence::PresenceLock{phone.info.device_id, 3600}},
      {"cleared without a lock", std::nullopt, false, "ok", std::nullopt},
      {"cleared again", std::nullopt, true, "ok", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the locker before each case, because the ability to lock is one of the conditions
    // checked. Clearing the setting must work without it.
    node.node->features.services.screen_locker = std::make_shared<platform::RecordingScreenLocker>(c.can_lock);
    EXPECT_EQ(outcome(testing::block_on(ioc, clock, set_presence_lock(node.node, c.setting))), c.answer);
    EXPECT_EQ(presence::load_presence_lock(node.data_dir()), c.stored);
  }
  EXPECT_EQ(identity::encode_device_id(stranger).size(), 31U);
}

TEST_F(PresenceLockTest, ClearingDuringTheGraceLocksNothing) {
  down(phone.info.device_id);
  pass(std::chrono::seconds(5));
  // Clears at second 5 of 10. The 30 seconds that follow run past the end of the old grace, so a
  // pending lock that ignored the change would be counted.
  ASSERT_TRUE(testing::block_on(ioc, clock, set_presence_lock(node.node, std::nullopt)));
  pass(std::chrono::seconds(30));
  EXPECT_EQ(locker->lock_calls(), 0u);
}

TEST_F(PresenceLockTest, ChangingTheGraceDuringTheGraceLocksNothingForTheOldOne) {
  down(phone.info.device_id);
  pass(std::chrono::seconds(5));
  ASSERT_TRUE(
      testing::block_on(ioc, clock, set_presence_lock(node.node, PresenceLockSetting{phone.info.device_id, 600})));
  // Ends at second 35: past the old grace of 10 seconds and far short of the new one of 600, so
  // neither may have locked.
  pass(std::chrono::seconds(30));
  EXPECT_EQ(locker->lock_calls(), 0u);
}

}  // namespace
}  // namespace vhb::node::test
