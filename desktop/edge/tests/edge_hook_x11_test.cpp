// The X11 hook under Xvfb, driven through XTest: nothing is taken from the
// applications while no crossing runs; during one, the pointer and keys go
// to the other PC and Scroll Lock brings the pointer home.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <thread>

#include "edge/edge_control.hpp"
#include "edge/edge_hook_x11.hpp"
#include "platform/tests/xvfb_server.hpp"
#include "testing/drive.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

// Xlib after GoogleTest: its macros (None, Bool) break GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vhb::edge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Fake {
 public:
  explicit Fake(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Fake() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void tap(KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, 1, 0);
    XTestFakeKeyEvent(display_, code, 0, 0);
    XSync(display_, 0);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XSync(display_, 0);
  }
  // Whether no other client holds the keyboard: a grab of our own succeeds
  // (and is let go of at once).
  bool keyboard_free() {
    const int got =
        XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (got == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, 0);
    return got == GrabSuccess;
  }

 private:
  Display* display_;
};

struct Calls {
  std::mutex mutex;
  std::vector<std::string> list;
  bool contains(std::string_view part) {
    std::lock_guard lock(mutex);
    for (const auto& c : list)
      if (c.find(part) != std::string::npos) return true;
    return false;
  }
};

class EdgeHookX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.name().empty());
    // Held for the whole case: a server whose last client left resets and
    // drops whoever connects meanwhile.
    holder_ = std::make_unique<Fake>(xvfb_.name());
    ASSERT_TRUE(holder_->ok());
    platform_ = x11_edge_platform(xvfb_.name());
    AgentCall call = [c = calls_](agent::Request request) -> rt::Task<boost::system::result<json, std::string>> {
      const std::string method(request.method_name());
      const json params = request.serialize()->value("params", json::object());
      {
        std::lock_guard lock(c->mutex);
        c->list.push_back(method + " " + params.dump());
      }
      co_return boost::system::result<json, std::string>(boost::system::in_place_value,
                                                         method == "input_start" ? json("s1") : json(nullptr));
    };
    control_ = std::make_shared<EdgeControl>(ioc_.get_executor(), platform_, call,
                                             [](const std::string&, const std::string&) {});
  }

  bool pointer_reaches(int x, int y) {
    return vhb::testing::run_until_real(
        ioc_,
        [&] {
          auto p = testing::query_pointer(xvfb_.name());
          return p && p->x == x && p->y == y;
        },
        30s);
  }

  bool status_has(std::string_view part) { return control_->current_edge_status().find(part) != std::string::npos; }

  testing::XvfbServer xvfb_;
  std::unique_ptr<Fake> holder_;
  vhb::testing::TempDir dir_;
  boost::asio::io_context ioc_;
  std::shared_ptr<EdgePlatform> platform_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  std::shared_ptr<EdgeControl> control_;
};

TEST_F(EdgeHookX11, MonitorsOfTheScreen) {
  auto layout = platform_->list_monitors();
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->width, 1280);
  EXPECT_EQ(layout->height, 800);
  EXPECT_EQ(layout->park, (Point{640, 400}));
}

// The hook's thread belongs to its control: the control's end stops and joins it.
TEST_F(EdgeHookX11, TheControlsEndJoinsTheHookThread) {
  ASSERT_EQ(testing::threads_named("vhb-edge-hook"), 0u);
  auto hooked = platform_->ensure_edge_hook(control_->hook_slot());
  ASSERT_TRUE(hooked) << hooked.error();
  EXPECT_EQ(testing::threads_named("vhb-edge-hook"), 1u);
  control_.reset();
  EXPECT_EQ(testing::threads_named("vhb-edge-hook"), 0u);
  // A second stop (the platform's own end) finds nothing to do.
  platform_->stop_edge_hook();
}

TEST_F(EdgeHookX11, WithoutACrossingEverythingPasses) {
  auto hooked = platform_->ensure_edge_hook(control_->hook_slot());
  ASSERT_TRUE(hooked) << hooked.error();
  testing::InputClient client;
  ASSERT_TRUE(client.start(xvfb_.name(), dir_.path()));
  Fake fake(xvfb_.name());
  ASSERT_TRUE(fake.ok());
  fake.move(1279, 100);
  fake.tap(XK_Scroll_Lock);
  fake.tap(XK_a);
  fake.tap(XK_Escape);
  auto record = client.finish();
  EXPECT_NE(record.out.find("Scroll_Lock"), std::string::npos) << record.out;
  EXPECT_NE(record.out.find(" a\n"), std::string::npos) << record.out;
  auto pointer = testing::query_pointer(xvfb_.name());
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->x, 1279);
}

TEST_F(EdgeHookX11, ACrossingTakesPointerAndKeysAndScrollLockReturns) {
  auto started = vhb::testing::block_on_real(ioc_, control_->start_edge_crossing("B", EdgeSide::right), 30s);
  ASSERT_TRUE(started) << started.error();
  testing::InputClient client;
  ASSERT_TRUE(client.start(xvfb_.name(), dir_.path()));
  Fake fake(xvfb_.name());
  ASSERT_TRUE(fake.ok());
  fake.move(1279, 400);
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_, [&] { return status_has(R"("remote":true)"); }, 30s));
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_, [&] { return calls_->contains(R"("t":"move_to")"); }, 30s));
  // The hook warps right after its decision: wait for it, bounded.
  EXPECT_TRUE(pointer_reaches(640, 400));
  fake.tap(XK_q);
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_, [&] { return calls_->contains(R"("text":"q")"); }, 10s))
      << nlohmann::json(calls_->list).dump();
  fake.tap(XK_Scroll_Lock);
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_, [&] { return status_has(R"("remote":false)"); }, 30s));
  EXPECT_TRUE(pointer_reaches(640, 400));
  // The grab is let go of: the client gets the keys again. The hook lets go
  // a moment after the status turns: a key between the two would be taken.
  EXPECT_TRUE(vhb::testing::run_until_real(
      ioc_, [&] { return fake.keyboard_free(); }, 30s));
  for (int i = 0; i < 200 && client.done() == false; ++i) {
    fake.tap(XK_w);
    fake.tap(XK_Escape);
    if (client.done()) break;
    std::this_thread::sleep_for(50ms);
  }
  auto record = client.finish();
  EXPECT_EQ(record.out.find(" q\n"), std::string::npos) << "a key for the other PC reached a local client";
  EXPECT_EQ(record.out.find("Scroll_Lock"), std::string::npos) << record.out;
  EXPECT_NE(record.out.find(" w\n"), std::string::npos) << record.out;
  EXPECT_EQ(control_->stop_edge_crossing(std::nullopt), "s1");
}

}  // namespace
}  // namespace vhb::edge
