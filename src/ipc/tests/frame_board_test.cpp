// Camera frame pushes beside the push channel: each session's newest frame,
// forwarded whenever the subscriber is ready for one.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "ipc/frame_board.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"

namespace vhb::ipc {
namespace {

PushText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

TEST(FrameBoard, ASlowSubscriberGetsOnlyTheNewestFrameOfEachSession) {
  boost::asio::io_context ioc;
  FrameBoard board;
  std::vector<std::string> forwarded;
  rt::CancellationToken stop;
  // The forwarding advances only while run_until_real drives the io_context on this thread. The
  // three puts that follow are therefore all on the board before a frame can be taken, which makes
  // the replacement of a1 certain and not a matter of timing.
  auto forwarding = rt::spawn(ioc.get_executor(), forward_board_frames(
                                                      board.subscribe(),
                                                      [&](PushText push) -> rt::Task<bool> {
                                                        forwarded.push_back(*push);
                                                        // The size is read after the push is added: the
                                                        // first three sends return true and the fourth
                                                        // returns false.
                                                        co_return forwarded.size() < 4;
                                                      },
                                                      stop));
  board.put("a", text("a1"));
  board.put("a", text("a2"));
  board.put("b", text("b1"));
  testing::run_until_real(ioc, [&] { return forwarded.size() == 2; });
  EXPECT_EQ(forwarded, (std::vector<std::string>{"a2", "b1"})) << "a1 was replaced before it was taken";
  // Only b has changed since the last round, so one more frame is due, not two.
  board.put("b", text("b2"));
  testing::run_until_real(ioc, [&] { return forwarded.size() == 3; });
  EXPECT_EQ(forwarded.back(), "b2") << "a2 is not sent twice";
  // With b gone, a3 is the fourth and last push.
  board.remove("b");
  board.put("a", text("a3"));
  // `stop` is never cancelled in this test, so the task can finish only through the false send.
  testing::run_until_real(ioc, [&] { return forwarding.is_finished(); });
  EXPECT_EQ(forwarded, (std::vector<std::string>{"a2", "b1", "b2", "a3"})) << "a false send ends the forwarding";
}

}  // namespace
}  // namespace vhb::ipc
