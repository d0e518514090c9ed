#include "transport_webrtc/answer_slots.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "log/capture.hpp"

namespace vhb::transport_webrtc {
namespace {

PublicKey key(std::uint8_t b) {
  PublicKey k{};
  k.fill(b);
  return k;
}

TEST(AnswerSlots, SixteenPerPeerAndSixtyFourInAll) {
  auto slots = AnswerSlots::create();
  log::CaptureSink capture;
  std::vector<AnswerSlots::Slot> held;
  for (std::size_t i = 0; i < kMaxAnswersPerPeer; ++i) {
    auto s = slots->try_take(key(1));
    ASSERT_TRUE(s);
    held.push_back(std::move(*s));
  }
  EXPECT_FALSE(slots->try_take(key(1))) << "the 17th answer to one device";
  EXPECT_EQ(capture.count(kLogTarget, "webrtc offer dropped: too many answers running"), 1u);

  for (std::uint8_t peer = 2; slots->running() < kMaxAnswers; ++peer)
    for (std::size_t i = 0; i < kMaxAnswersPerPeer; ++i) held.push_back(std::move(*slots->try_take(key(peer))));
  EXPECT_EQ(slots->running(), kMaxAnswers);
  EXPECT_FALSE(slots->try_take(key(99))) << "the 65th answer in all, from a device with none";
  EXPECT_EQ(slots->running_for(key(99)), 0u);

  held.erase(held.begin());  // one answer to device 1 ends
  EXPECT_EQ(slots->running_for(key(1)), kMaxAnswersPerPeer - 1);
  auto freed = slots->try_take(key(99));
  EXPECT_TRUE(freed) << "an ended answer frees its place for any device";
  EXPECT_EQ(slots->running(), kMaxAnswers);
  EXPECT_EQ(capture.count(kLogTarget, "webrtc offer dropped: too many answers running"), 2u);
}

}  // namespace
}  // namespace vhb::transport_webrtc
