// The input worker: what reaches an Xvfb of its own, and how batches end.
#include "node/desktop_input.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <mutex>

#include "platform/tests/xvfb_server.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::node {
namespace {

using namespace std::chrono_literals;
using feature::InputEvent;

// Positions are ten-thousandths, rounded down: 9999 * 800 / 10000 = 799.92 gives 799, and 1 of
// 1000 gives 0. Values above 10000 are not clamped, so 12000 on 1000 gives 1200. One unknown
// dimension replaces both: 2560 by 0 is treated as 1920 by 1080, hence 960 and not 1280.
TEST(MoveToTarget, TenThousandthsOfTheScreenWithAFullHdFallback) {
  const struct {
    std::uint16_t x, y;
    long width, height;
    platform::ScreenPoint at;
  } cases[] = {
      {5000, 5000, 2560, 1440, {1280, 720}},    {5000, 5000, 0, 0, {960, 540}},    {5000, 5000, 2560, 0, {960, 540}},
      {10000, 10000, 1920, 1080, {1920, 1080}}, {12000, 1, 1000, 1000, {1200, 0}}, {0, 9999, 1280, 800, {0, 799}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::move_to_target(c.x, c.y, c.width, c.height), c.at) << c.x << "," << c.y;
  }
}

// A device that fails where the test says and notes what it applied.
class ScriptedDevice final : public InputDevice {
 public:
  // Shared with the test, which reads it while the input still owns the device; the mutex covers
  // use from two threads.
  struct Log {
    std::mutex mutex;
    std::vector<std::size_t> applied;  // the index of each action in arrival order
    std::size_t released = 0;
  };
  ScriptedDevice(std::shared_ptr<Log> log, std::size_t fail_at) : log_(std::move(log)), fail_at_(fail_at) {}
  Result apply(const platform::InputAction&) override {
    std::lock_guard lock(log_->mutex);
    // The failing action uses up an index too, so a gap in applied marks where the failure was.
    const std::size_t index = seen_++;
    if (index == fail_at_) return Result(boost::system::in_place_error, "the second one failed");
    log_->applied.push_back(index);
    return {};
  }
  void release_all() override {
    std::lock_guard lock(log_->mutex);
    ++log_->released;
  }

 private:
  std::shared_ptr<Log> log_;
  std::size_t fail_at_;
  std::size_t seen_ = 0;
};

TEST(DesktopInputWorker, ABatchEndsAtItsFirstFailure) {
  boost::asio::io_context ioc;
  auto log = std::make_shared<ScriptedDevice::Log>();
  // The input takes a factory and not a finished device. Index 1 makes the second action fail.
  DesktopInput input([log] { return std::make_unique<ScriptedDevice>(log, 1); });
  EXPECT_TRUE(input.available());
  const std::vector<InputEvent> batch = {InputEvent{InputEvent::Move{1, 1}}, InputEvent{InputEvent::Move{2, 2}},
                                         InputEvent{InputEvent::Move{3, 3}}};
  const auto answered = testing::block_on_real(ioc, input.inject(batch), 30s);
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), "the second one failed");
  {
    // The lock has a scope of its own: held across the next inject, it would block apply on the
    // same mutex.
    std::lock_guard lock(log->mutex);
    // Only the first move was applied; the second failed, and the third must not reach the device.
    EXPECT_EQ(log->applied, std::vector<std::size_t>{0});
  }
  // Unknown events are skipped, not counted; the next batch goes on after the failure.
  const auto next = testing::block_on_real(
      ioc, input.inject({InputEvent{InputEvent::Unknown{}}, InputEvent{InputEvent::Move{4, 4}}}), 30s);
  EXPECT_TRUE(next) << next.error();
  EXPECT_TRUE(testing::block_on_real(ioc, input.finish(), 30s));
  std::lock_guard lock(log->mutex);
  // Index 2 is Move{4, 4}. Had the first batch's third move or the unknown event reached apply, it
  // would be 3 or more.
  EXPECT_EQ(log->applied, (std::vector<std::size_t>{0, 2}));
  // One release over the whole run, the failed batch included.
  EXPECT_EQ(log->released, 1u);
}

TEST(DesktopInputWorker, WithoutADisplayEveryBatchSaysSoAndAfterTheWorkerNoneIsTaken) {
  boost::asio::io_context ioc;
  DesktopInput input(xtest_input_device(":9999"));
  // True although no such display exists: the failure shows only in the answer to a batch. The
  // loop below checks that a second batch gets the same answer as the first.
  EXPECT_TRUE(input.available());
  for (int i = 0; i < 2; ++i) {
    const auto answered = testing::block_on_real(ioc, input.inject({InputEvent{InputEvent::Move{1, 1}}}), 30s);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), "input injection is not available in this session");
  }
  // Nothing was pressed, so nothing is held.
  EXPECT_TRUE(testing::block_on_real(ioc, input.finish(), 30s));
  // A batch given after this must be answered with an error, not left waiting for a worker that is
  // gone.
  input.stop_worker();
  const auto late = testing::block_on_real(ioc, input.inject({InputEvent{InputEvent::Move{1, 1}}}), 30s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "input thread stopped");
}

TEST(DesktopInputOnXvfb, PointerPositionAndTheChordsKeyOrder) {
  testing::XvfbServer xvfb(2560, 1440);
  ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
  boost::asio::io_context ioc;
  DesktopInput input(xtest_input_device(xvfb.name()));

  // Half of 2560 by 1440, so the pointer belongs at 1280, 720. That differs from the 960, 540 of
  // the fallback size, which proves the real screen size was used.
  const auto moved = testing::block_on_real(ioc, input.inject({InputEvent{InputEvent::MoveTo{5000, 5000}}}), 30s);
  ASSERT_TRUE(moved) << moved.error();
  const auto p = testing::query_pointer(xvfb.name());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 1280);
  EXPECT_EQ(p->y, 720);

  testing::TempDir dir;
  testing::InputClient client;
  // Started before the keys are injected, so that it is there to record them.
  ASSERT_TRUE(client.start(xvfb.name(), dir.path(), true));
  // Modifiers without a key or character: this chord must leave no line in the output, not even
  // Control going down.
  InputEvent::Chord nothing;
  nothing.ctrl = true;
  InputEvent::Chord f5;
  f5.ctrl = true;
  f5.shift = true;
  f5.key = feature::InputKey::f5;
  // The named key wins over the character.
  InputEvent::Chord both;
  both.alt = true;
  both.key = feature::InputKey::tab;
  both.ch = U'x';
  // Scroll{3, -2} is three steps sideways and two vertical ones. In X11 wheel steps are button
  // clicks: 4 is up and 7 is right, so -2 becomes two clicks of 4 and 3 becomes three of 7.
  const auto typed = testing::block_on_real(
      ioc,
      input.inject({InputEvent{nothing}, InputEvent{f5}, InputEvent{both}, InputEvent{InputEvent::Scroll{3, -2}},
                    InputEvent{InputEvent::Key{feature::InputKey::escape}}}),
      30s);
  ASSERT_TRUE(typed) << typed.error();
  const auto seen = client.finish();
  ASSERT_EQ(seen.exit_code, 0) << seen.err;
  // Modifiers go down before the key and come up in reverse order, so none stays held for the next
  // chord. The closing Escape has no line here.
  EXPECT_EQ(seen.out,
            "down Control_L\ndown Shift_L\ndown F5\nup F5\nup Shift_L\nup Control_L\n"
            "down Alt_L\ndown Tab\nup Tab\nup Alt_L\n"
            // Vertical first, then horizontal.
            "button 4\nbutton 4\nbutton 7\nbutton 7\nbutton 7\n");
}

}  // namespace
}  // namespace vhb::node
