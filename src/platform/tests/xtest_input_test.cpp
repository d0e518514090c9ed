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

// Gives each test its own X server and an injector connected to it. Members are destroyed in
// reverse order, so the injector goes before the server and the io_context it was driven on.
class XTestInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty name means that no server came up. A fatal failure in SetUp keeps the test body
    // from running with a null injector.
    ASSERT_FALSE(xvfb.name().empty()) << "Xvfb did not start";
    input = XTestInput::open(xvfb.name());
    ASSERT_NE(input, nullptr);
  }

  // A failed ASSERT here leaves only this helper; the calling test records the failure and carries
  // on.
  void inject(std::vector<InputAction> actions) {
    auto done = testing::block_on_real(ioc, input->inject(std::move(actions)));
    ASSERT_TRUE(done) << done.error();
  }
  testing::PointerState pointer() {
    // No real pointer position is negative, so -1 makes a failed query show up in the comparison.
    return testing::query_pointer(xvfb.name()).value_or(testing::PointerState{-1, -1});
  }

  boost::asio::io_context ioc;
  testing::XvfbServer xvfb;
  std::unique_ptr<XTestInput> input;
};

TEST(XTestInputOpen, NoDisplayNoInjector) { EXPECT_EQ(XTestInput::open(":9999"), nullptr); }

TEST(XTestInputLost, AServerThatGoesAwayFailsTheInjectionNotTheProcess) {
  boost::asio::io_context ioc;
  // Held by pointer so that the server can be ended in the middle of the test while the injector
  // lives on.
  auto xvfb = std::make_unique<testing::XvfbServer>();
  ASSERT_FALSE(xvfb->name().empty()) << "Xvfb did not start";
  auto input = XTestInput::open(xvfb->name());
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(testing::block_on_real(ioc, input->inject({InputAction{InputAction::Move{1, 1}}})));
  xvfb.reset();
  // The second round shows that the loss is lasting and reported the same way again.
  for (int i = 0; i < 2; ++i) {
    const auto failed = testing::block_on_real(ioc, input->inject({InputAction{InputAction::Move{1, 1}}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the connection to the X display was lost");
  }
  EXPECT_FALSE(input->connected());
  // Release must also return when there is no server left to talk to.
  testing::block_on_real(ioc, input->release());
}

TEST_F(XTestInputTest, PositionsSpanTheScreenAndMovesAreRelative) {
  // MoveTo runs from 0 to 10000 across the screen, whose last pixel is 1279, 799; so 5000 lands on
  // x 640 and 2500 on y 200. The cases build on each other: Move adds -100, 50 to the 640, 0
  // before it, giving 540, 50.
  const struct {
    InputAction action;
    int x, y;
  } cases[] = {
      {InputAction{InputAction::MoveTo{10000, 10000}}, 1279, 799},
      {InputAction{InputAction::MoveTo{5000, 0}}, 640, 0},
      {InputAction{InputAction::Move{-100, 50}}, 540, 50},
      {InputAction{InputAction::MoveTo{0, 2500}}, 0, 200},
  };
  for (const auto& c : cases) {
    inject({c.action});
    const auto p = pointer();
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST_F(XTestInputTest, AClientSeesTextChordsKeysButtonsAndTheWheel) {
  testing::TempDir dir;
  testing::InputClient client;
  // The client must report ready before anything is injected, or it would miss the first events.
  ASSERT_TRUE(client.start(xvfb.name(), dir.path()));
  // The keymap must lack this key at first, so that typing it needs a spare keycode.
  ASSERT_FALSE(testing::keymap_has(xvfb.name(), testing::kKeysymEacute));

  // Set member by member: g++ 12 warns of every field a designated list leaves out.
  InputAction::Chord ctrl_c;
  ctrl_c.ctrl = true;
  ctrl_c.ch = U'c';
  InputAction::Chord shift_tab;
  shift_tab.shift = true;
  shift_tab.key = NamedKey::tab;
  inject({
      InputAction{InputAction::MoveTo{5000, 5000}},
      InputAction{InputAction::Text{"aB \xC3\xA9"}},
      InputAction{ctrl_c},
      InputAction{shift_tab},
      InputAction{InputAction::Key{NamedKey::enter}},
      InputAction{InputAction::Click{PointerButton::left}},
      InputAction{InputAction::Scroll{0, 2}},
      InputAction{InputAction::Scroll{-1, -1}},
      InputAction{InputAction::Media{MediaKey::volume_up}},
      InputAction{InputAction::Key{NamedKey::escape}},
  });
  // Waits for the client process to end, so its output is complete. A wheel step shows up as a
  // button press: two down are button 5 twice, and the diagonal step is button 4, then 6.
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
  inject({InputAction{InputAction::Button{PointerButton::left, true}}});
  EXPECT_TRUE(pointer().left_held);
  EXPECT_TRUE(testing::keymap_has(xvfb.name(), testing::kKeysymEacute));
  testing::block_on_real(ioc, input->release());
  EXPECT_FALSE(pointer().left_held);
  EXPECT_FALSE(testing::keymap_has(xvfb.name(), testing::kKeysymEacute));
}

}  // namespace
}  // namespace vhb::platform
