/*
 * Pins down the connection states' fixed values and the way a manager moves a device between them.
 * The first two tests are pure table checks. The others make two devices and call `transition` on
 * a's manager with b's id, so states change without any session being opened. Each of these reads
 * the result twice: as the state the manager holds, or as the events a subscriber collected, with
 * the log capture showing whether a move was coerced. A subscriber sees only what follows its
 * subscription, so where it is created matters.
 */
#include <gtest/gtest.h>

#include "codec/api.hpp"
#include "connection/connection_state.hpp"
#include "connection/tests/connection_test_support.hpp"
#include "log/capture.hpp"

namespace vhb::connection {
namespace {

using S = ConnectionState;

struct StateCase {
  S state;
  std::uint8_t number;
  std::string_view name;
  // The quotes belong to the expected text, because it is compared with a whole JSON value.
  std::string_view json;
};

TEST(ConnectionState, NumbersNamesAndJsonTexts) {
  const StateCase cases[] = {
      {S::Discovering, 0, "Discovering", "\"DISCOVERING\""},
      {S::Pairing, 1, "Pairing", "\"PAIRING\""},
      {S::Connecting, 2, "Connecting", "\"CONNECTING\""},
      {S::Authenticating, 3, "Authenticating", "\"AUTHENTICATING\""},
      {S::Connected, 4, "Connected", "\"CONNECTED\""},
      {S::Reconnecting, 5, "Reconnecting", "\"RECONNECTING\""},
      {S::Disconnected, 6, "Disconnected", "\"DISCONNECTED\""},
      {S::Blocked, 7, "Blocked", "\"BLOCKED\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint8_t>(c.state), c.number);
    EXPECT_EQ(fmt::format("{}", c.state), c.name);
    EXPECT_EQ(codec::to_json(c.state, false), c.json);
    // The same text is read back, so a spelling that can be written but not parsed fails too.
    auto back = codec::from_json<S>(std::string(c.json));
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, c.state);
  }
}

TEST(ConnectionState, AllowedTransitionsFollowTheTable) {
  // Lists only the targets beyond Disconnected and Blocked, which are open from every state. A
  // state's move to itself is not listed: Pairing to Pairing is expected to be refused, while
  // Blocked to Blocked is expected to pass.
  const std::vector<std::pair<S, std::vector<S>>> also_allowed = {
      {S::Discovering, {S::Pairing, S::Connecting}},
      {S::Pairing, {S::Connecting, S::Connected}},
      {S::Connecting, {S::Authenticating, S::Reconnecting}},
      {S::Authenticating, {S::Connected, S::Reconnecting}},
      {S::Connected, {S::Reconnecting}},
      {S::Reconnecting, {S::Connecting}},
      {S::Disconnected, {S::Discovering, S::Pairing, S::Connecting, S::Authenticating}},
      {S::Blocked, {}},
  };
  for (const auto& [from, extra] : also_allowed) {
    // 0 to 7 are the eight numbers fixed by the first test, giving 64 pairs in all. A new state
    // needs a row above and a higher bound here.
    for (std::uint8_t n = 0; n <= 7; ++n) {
      const auto to = static_cast<S>(n);
      const bool expected =
          to == S::Disconnected || to == S::Blocked || std::find(extra.begin(), extra.end(), to) != extra.end();
      EXPECT_EQ(is_allowed_transition(from, to), expected) << fmt::format("{} -> {}", from, to);
    }
  }
}

struct StateTableTest : test::ConnectionFixture {};

TEST_F(StateTableTest, UnknownDeviceIsDisconnectedAndNoChangeIsSilent) {
  auto& a = make_device("a");
  auto& b = make_device("b");
  log::CaptureSink capture;
  test::EventLog log{a.manager->subscribe(), {}};
  EXPECT_EQ(a.manager->state(b.id()), S::Disconnected);
  a.manager->transition(b.id(), S::Disconnected);  // no entry, same state
  EXPECT_TRUE(log.states_of(b.id()).empty());
  a.manager->transition(b.id(), S::Connecting);
  // Connecting to Connecting is outside the table, yet it must give neither a second event nor a
  // coercion entry: an unchanged state is not treated as a move.
  a.manager->transition(b.id(), S::Connecting);
  EXPECT_EQ(log.states_of(b.id()), std::vector<S>{S::Connecting});
  EXPECT_EQ(capture.count(kLogTarget, "state transition coerced"), 0u);
}

TEST_F(StateTableTest, CoercedChangesAreLoggedAndApplied) {
  auto& a = make_device("a");
  auto& b = make_device("b");
  log::CaptureSink capture;
  test::EventLog log{a.manager->subscribe(), {}};
  a.manager->transition(b.id(), S::Blocked);
  EXPECT_EQ(capture.count(kLogTarget, "state transition coerced"), 0u);  // to Blocked: always allowed
  // Blocked has no extra targets in the table, so this move is coerced: it still takes effect, and
  // leaves a debug entry naming both states.
  a.manager->transition(b.id(), S::Connected);
  EXPECT_EQ(a.manager->state(b.id()), S::Connected);
  const auto coerced = capture.find(kLogTarget, "state transition coerced");
  ASSERT_TRUE(coerced);
  EXPECT_EQ(coerced->level, log::Level::debug);
  EXPECT_EQ(coerced->value("cur"), "Blocked");
  EXPECT_EQ(coerced->value("next"), "Connected");
  a.manager->transition(b.id(), S::Blocked);
  a.manager->transition(b.id(), S::Disconnected);  // allowed silently
  a.manager->transition(b.id(), S::Reconnecting);  // Disconnected -> Reconnecting: coerced
  // Two of the five moves count: Blocked to Connected and Disconnected to Reconnecting.
  EXPECT_EQ(capture.count(kLogTarget, "state transition coerced"), 2u);
  // Subscribers get all five changes in order, with coerced ones looking like the rest.
  EXPECT_EQ(log.states_of(b.id()),
            (std::vector<S>{S::Blocked, S::Connected, S::Blocked, S::Disconnected, S::Reconnecting}));
}

TEST_F(StateTableTest, LateSubscriberMissesEarlierChangesAndNobodyListeningIsFine) {
  auto& a = make_device("a");
  auto& b = make_device("b");
  a.manager->transition(b.id(), S::Connecting);  // no subscriber at all
  EXPECT_EQ(a.manager->state(b.id()), S::Connecting);
  // The device is already Connecting here, but the new subscriber is not told so; its first event
  // is the next change.
  test::EventLog log{a.manager->subscribe(), {}};
  a.manager->transition(b.id(), S::Authenticating);
  EXPECT_EQ(log.states_of(b.id()), std::vector<S>{S::Authenticating});
}

}  // namespace
}  // namespace vhb::connection
