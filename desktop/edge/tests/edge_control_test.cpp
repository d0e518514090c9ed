// The crossing's control over a scripted agent and desktop: the slots, the
// status, the batching and the ends of a crossing.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "codec/api.hpp"
#include "edge/edge_control.hpp"
#include "rt/event.hpp"
#include "testing/drive.hpp"

namespace vhb::edge {
namespace {

using namespace std::chrono_literals;
using feature::InputEvent;
using nlohmann::json;

// Compared as a whole string, so the order of the keys and the explicit nulls count as well as the
// values.
constexpr std::string_view kIdle =
    R"({"supported":true,"starting":false,"active":false,"remote":false,"device":null,"side":null,"error":null})";

// One primary monitor of 1920x1080 at the origin puts the park point at (960, 540) and the last
// column of the right side at x = 1919, which the pointer positions in these tests rely on. The
// hook start succeeds without running anything, so the tests call edge_hook_callback themselves.
class Desktop final : public EdgePlatform {
 public:
  boost::system::result<MonitorLayout, std::string> list_monitors() override {
    return layout_of({{0, 0, 1920, 1080, true}});
  }
  boost::system::result<void, std::string> ensure_edge_hook(HookSlot&) override { return {}; }
  // Holds the warps the control asks for itself. A warp the hook decides on comes back in the
  // HookAnswer, which these tests drop.
  void warp_pointer(Point to) override { warps.push_back(to); }
  std::vector<Point> warps;
};

// Shared by the fixture and the call below: a test reads `calls` and changes the other two to
// steer the replies.
struct Agent {
  std::vector<std::string> calls;  // method and params
  // input_start waits here, which lets a test look at the crossing while it is still unapproved. A
  // set made before the call counts too.
  rt::Event approve;
  std::optional<std::string> fail_events;
};

class EdgeControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The coroutine reaches `a` through the closure, so the closure has to outlive a call
    // suspended in the wait; the shared pointer in it keeps the agent alive.
    AgentCall call = [a = agent_](agent::Request request) -> rt::Task<boost::system::result<json, std::string>> {
      using Reply = boost::system::result<json, std::string>;
      const std::string method(request.method_name());
      const json params = request.serialize()->value("params", json::object());
      // Recorded before the wait, so a test can tell that input_start was asked while it is still
      // pending.
      a->calls.push_back(method + " " + params.dump());
      if (method == "input_start") {
        co_await a->approve.wait();
        if (params["device"] == "nobody") co_return Reply(boost::system::in_place_error, "unknown device nobody");
        co_return Reply(boost::system::in_place_value, json("sess-1"));
      }
      if (method == "input_events" && a->fail_events) co_return Reply(boost::system::in_place_error, *a->fail_events);
      co_return Reply(boost::system::in_place_value, json(nullptr));
    };
    control_ = std::make_shared<EdgeControl>(
        ioc_.get_executor(), desktop_, call,
        [this](const std::string& name, const std::string& payload) { events_.push_back(name + " " + payload); });
  }

  // Starts a crossing and lets it be approved at once.
  void start(const std::string& device = "B") {
    // Set first, because block_on_real would otherwise wait out its 30 seconds on a start nobody
    // approves.
    agent_->approve.set();
    auto result = vhb::testing::block_on_real(ioc_, control_->start_edge_crossing(device, EdgeSide::right), 30s);
    ASSERT_TRUE(result) << result.error();
  }
  json status() { return json::parse(control_->current_edge_status()); }

  boost::asio::io_context ioc_;
  std::shared_ptr<Desktop> desktop_ = std::make_shared<Desktop>();
  std::shared_ptr<Agent> agent_ = std::make_shared<Agent>();
  std::vector<std::string> events_;
  // Declared last and so released first, while events_, which its callback writes to through
  // `this`, still exists.
  std::shared_ptr<EdgeControl> control_;
};

TEST(EdgeBatch, MovesMergeAcrossNothingElse) {
  bool changed = true;
  // The first two moves add up to (1+3, 2+4) = (4, 6). The button ends that run: merging (5, 6) as
  // well would put the press at the wrong place. `changed` goes in as true to show that the call
  // resets it.
  auto events = batch_edge_signals(
      {InputEvent{InputEvent::Move{1, 2}}, InputEvent{InputEvent::Move{3, 4}},
       InputEvent{InputEvent::Button{feature::MouseButton::left, true}}, InputEvent{InputEvent::Move{5, 6}}},
      changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(events, (std::vector<InputEvent>{InputEvent{InputEvent::Move{4, 6}},
                                             InputEvent{InputEvent::Button{feature::MouseButton::left, true}},
                                             InputEvent{InputEvent::Move{5, 6}}}));
  // Entering gives the other PC no event of its own, only a changed status.
  events = batch_edge_signals({EdgeEntered{}}, changed);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(events.empty());
}

TEST(EdgeLayout, MonitorsAndPark) {
  EXPECT_EQ(layout_of({}).error(), "no display found");
  auto two = *layout_of({{0, 0, 1920, 1080, true}, {1920, 0, 1280, 1024, false}});
  EXPECT_EQ(two.width, 3200);
  EXPECT_EQ(two.height, 1080);
  EXPECT_EQ(two.park, (Point{960, 540}));
  // Neither monitor is flagged, so the one holding (0, 0) is the primary although it is listed
  // second. Its odd size drops the half pixel: 1921 / 2 gives 960 and 1081 / 2 gives 540.
  auto left_of_primary = *layout_of({{-1280, -100, 1280, 1024, false}, {0, 0, 1921, 1081, false}});
  EXPECT_EQ(left_of_primary.x, -1280);
  EXPECT_EQ(left_of_primary.y, -100);
  EXPECT_EQ(left_of_primary.park, (Point{960, 540}));
}

TEST_F(EdgeControlTest, StatusWhileWaitingAndRefusedSecondStart) {
  EXPECT_EQ(control_->current_edge_status(), kIdle);
  std::optional<boost::system::result<std::string, std::string>> first;
  boost::asio::co_spawn(
      ioc_,
      [&]() -> rt::Task<void> {
        auto op = control_->start_edge_crossing("B", EdgeSide::right);
        first = co_await std::move(op);
      },
      boost::asio::detached);
  // Once the call is recorded, the start is suspended on the approval and the status can be read
  // in between.
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_, [&] { return !agent_->calls.empty(); }, 30s));
  EXPECT_EQ(
      control_->current_edge_status(),
      R"({"supported":true,"starting":true,"active":false,"remote":false,"device":"B","side":"right","error":null})");
  const auto emitted = events_.size();
  auto second = vhb::testing::block_on_real(ioc_, control_->start_edge_crossing("C", EdgeSide::left), 30s);
  EXPECT_EQ(second.error(), "Screen-edge crossing is already running. Stop it first.");
  EXPECT_EQ(events_.size(), emitted) << "no edge-state for a refused start";
  // A stop while waiting does not cancel the start.
  EXPECT_EQ(control_->stop_edge_crossing(std::nullopt), std::nullopt);
  // The stop had no session to return yet; the pending start goes on and becomes active once
  // approved.
  EXPECT_TRUE(status()["starting"]);
  agent_->approve.set();
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_, [&] { return first.has_value(); }, 30s));
  ASSERT_TRUE(*first);
  EXPECT_EQ(
      **first,
      R"({"supported":true,"starting":false,"active":true,"remote":false,"device":"B","side":"right","error":null})");
  EXPECT_EQ(control_->running_session(), "sess-1");
}

TEST_F(EdgeControlTest, RefusedStartReturnsToIdle) {
  agent_->approve.set();
  auto result = vhb::testing::block_on_real(ioc_, control_->start_edge_crossing("nobody", EdgeSide::left), 30s);
  EXPECT_EQ(result.error(), "unknown device nobody");
  // The refusal goes to the caller alone: the status ends with a null error, unlike after a failed
  // send.
  EXPECT_EQ(events_.back(), "edge-state " + std::string(kIdle));
}

TEST_F(EdgeControlTest, HookSignalsAreBatchedAndSent) {
  start();
  HookSlot& slot = control_->hook_slot();
  // The last column starts the crossing, and 540 of 1080, halfway down, becomes y 5000 in move_to.
  edge_hook_callback(slot, PointerMove{1919, 540});
  // Each move counts from the park point (960, 540): this one is (1, 1) and the next (2, 2), sent
  // merged as (3, 3).
  edge_hook_callback(slot, PointerMove{961, 541});
  edge_hook_callback(slot, PointerMove{962, 542});
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_,
      [&] {
        for (const auto& c : agent_->calls)
          if (c.starts_with("input_events")) return true;
        return false;
      },
      30s));
  const auto& sent = agent_->calls.back();
  // All three events were queued before the io_context ran, so one request carries them. The keys
  // are in alphabetical order because the params were dumped from a json object, hence "dx" ahead
  // of "t".
  EXPECT_EQ(
      sent,
      R"(input_events {"events":[{"t":"move_to","x":0,"y":5000},{"dx":3,"dy":3,"t":"move"}],"session":"sess-1"})");
  EXPECT_TRUE(status()["remote"]);
  bool saw_remote = false;
  for (const auto& e : events_) saw_remote |= e.find(R"("remote":true)") != std::string::npos;
  EXPECT_TRUE(saw_remote);
  // Stopping while the pointer is away brings it to the middle and ends the session.
  auto stopped = vhb::testing::block_on_real(ioc_, control_->edge_stop(), 30s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, kIdle);
  EXPECT_EQ(desktop_->warps, (std::vector<Point>{{960, 540}}));
  EXPECT_EQ(agent_->calls.back(), R"(input_stop {"session":"sess-1"})");
  auto again = vhb::testing::block_on_real(ioc_, control_->edge_stop(), 30s);
  EXPECT_EQ(*again, kIdle);
  EXPECT_EQ(agent_->calls.back(), R"(input_stop {"session":"sess-1"})") << "nothing asked with no crossing";
}

TEST_F(EdgeControlTest, SendFailureEndsTheCrossingWithItsText) {
  start();
  agent_->fail_events = "the session ended";
  edge_hook_callback(control_->hook_slot(), PointerMove{1919, 10});
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_, [&] { return !control_->running_session(); }, 30s));
  EXPECT_EQ(status()["error"], "the session ended");
  // Waited for separately, as the session can be gone from the control before the agent is asked
  // to stop it.
  vhb::testing::run_until_real(
      ioc_, [&] { return agent_->calls.back().starts_with("input_stop"); }, 30s);
  EXPECT_EQ(agent_->calls.back(), R"(input_stop {"session":"sess-1"})");
  // The relay's stop with a pushed reason shows it until the next start.
  start();
  control_->stop_edge_crossing(std::string("stopped by the other PC"));
  EXPECT_EQ(status()["error"], "stopped by the other PC");
  start();
  EXPECT_TRUE(status()["error"].is_null());
}

}  // namespace
}  // namespace vhb::edge
