// Input injected into an Xvfb server that the test starts: the pointer read
// back with XQueryPointer, keys and buttons with an X client of its own.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "platform/tests/xvfb_server.hpp"
#include "platform/xtest_input.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::platform {
namespace {

using feature::InputEvent;

class XTestInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
    input = XTestInput::open(xvfb.name());
    ASSERT_NE(input, nullptr);
  }

  void inject(std::vector<InputEvent> events) {
    auto done = testing::block_on_real(ioc, input->inject(std::move(events)));
    ASSERT_TRUE(done) << done.error();
  }
  testing::PointerState pointer() { return testing::query_pointer(xvfb.name()).value_or(testing::PointerState{-1, -1}); }

  boost::asio::io_context ioc;
  testing::XvfbServer xvfb;
  std::unique_ptr<XTestInput> input;
};

TEST(XTestInputOpen, NoDisplayNoInjector) { EXPECT_EQ(XTestInput::open(":9999"), nullptr); }

TEST(XTestInputLost, AServerThatGoesAwayFailsTheInjectionNotTheProcess) {
  boost::asio::io_context ioc;
  auto xvfb = std::make_unique<testing::XvfbServer>();
  ASSERT_FALSE(xvfb->name().empty()) << "Xvfb did not start";
  auto input = XTestInput::open(xvfb->name());
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(testing::block_on_real(ioc, input->inject({InputEvent{InputEvent::Move{1, 1}}})));
  xvfb.reset();
  for (int i = 0; i < 2; ++i) {
    const auto failed = testing::block_on_real(ioc, input->inject({InputEvent{InputEvent::Move{1, 1}}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the connection to the X display was lost");
  }
  EXPECT_FALSE(input->connected());
  testing::block_on_real(ioc, input->release());
}

TEST_F(XTestInputTest, PositionsSpanTheScreenAndMovesAreRelative) {
  const struct {
    InputEvent event;
    int x, y;
  } cases[] = {
      {InputEvent{InputEvent::MoveTo{10000, 10000}}, 1279, 799},
      {InputEvent{InputEvent::MoveTo{5000, 0}}, 639, 0},
      {InputEvent{InputEvent::Move{-100, 50}}, 539, 50},
      {InputEvent{InputEvent::MoveTo{0, 2500}}, 0, 199},
  };
  for (const auto& c : cases) {
    inject({c.event});
    const auto p = pointer();
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST_F(XTestInputTest, AClientSeesTextChordsKeysButtonsAndTheWheel) {
  testing::TempDir dir;
  testing::InputClient client;
  ASSERT_TRUE(client.start(xvfb.name(), dir.path()));
  ASSERT_FALSE(testing::keymap_has(xvfb.name(), testing::kKeysymEacute));

  inject({
      InputEvent{InputEvent::MoveTo{5000, 5000}},
      InputEvent{InputEvent::Text{"aB \xC3\xA9"}},
      InputEvent{InputEvent::Chord{.ctrl = true, .ch = U'c'}},
      InputEvent{InputEvent::Chord{.shift = true, .key = feature::InputKey::tab}},
      InputEvent{InputEvent::Key{feature::InputKey::enter}},
      InputEvent{InputEvent::Click{feature::MouseButton::left}},
      InputEvent{InputEvent::Scroll{0, 2}},
      InputEvent{InputEvent::Scroll{-1, -1}},
      InputEvent{InputEvent::Media{feature::MediaKey::volume_up}},
      InputEvent{InputEvent::Key{feature::InputKey::escape}},
  });
  const auto seen = client.finish();
  ASSERT_EQ(seen.exit_code, 0) << seen.err;
  EXPECT_EQ(seen.out,
            "key - a\n"
            "key shift B\n"
            "key - space\n"
            "key - eacute\n"
            "key ctrl c\n"
            "key shift ISO_Left_Tab\n"
            "key - Return\n"
            "button 1\n"
            "button 5\n"
            "button 5\n"
            "button 4\n"
            "button 6\n"
            "key - XF86_AudioRaiseVolume\n");

  // Release gives the spare keycode back and lets go of a held button.
  inject({InputEvent{InputEvent::Button{feature::MouseButton::left, true}}});
  EXPECT_TRUE(pointer().left_held);
  EXPECT_TRUE(testing::keymap_has(xvfb.name(), testing::kKeysymEacute));
  testing::block_on_real(ioc, input->release());
  EXPECT_FALSE(pointer().left_held);
  EXPECT_FALSE(testing::keymap_has(xvfb.name(), testing::kKeysymEacute));
}

}  // namespace
}  // namespace vhb::platform
