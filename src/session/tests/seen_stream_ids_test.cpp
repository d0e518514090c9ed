/*
 * Checks the bounded memory of stream ids already used: an id is accepted once, and when the
 * memory is full a new id pushes out the oldest. Size therefore stays at kMaxSeenStreamIds.
 */
#include "session/seen_stream_ids.hpp"

#include <gtest/gtest.h>

namespace vhb::session {
namespace {

// Spreads the low 24 bits of `n` over three bytes, so ids differ for any two numbers below 2^24.
// For example 0x0102 gives bytes 2, 1, 0.
StreamId id_of(std::uint32_t n) {
  StreamId id{};
  id[0] = static_cast<std::uint8_t>(n);
  id[1] = static_cast<std::uint8_t>(n >> 8);
  id[2] = static_cast<std::uint8_t>(n >> 16);
  return id;
}

TEST(SeenStreamIdsTest, AnIdIsAcceptedOnce) {
  SeenStreamIds seen;
  EXPECT_TRUE(seen.insert(id_of(1)));
  EXPECT_FALSE(seen.insert(id_of(1)));
  EXPECT_TRUE(seen.insert(id_of(2)));
  EXPECT_EQ(seen.size(), 2u);
}

TEST(SeenStreamIdsTest, TheOldestIsForgottenPastTheCapacity) {
  SeenStreamIds seen;
  ASSERT_TRUE(seen.insert(id_of(0)));
  for (std::uint32_t n = 1; n < kMaxSeenStreamIds; ++n) ASSERT_TRUE(seen.insert(id_of(n)));
  // The refused attempt also does not renew the id's age, since the next insertion still pushes
  // out id 0.
  EXPECT_FALSE(seen.insert(id_of(0)));  // still remembered at exactly the capacity
  EXPECT_TRUE(seen.insert(id_of(kMaxSeenStreamIds)));
  EXPECT_EQ(seen.size(), kMaxSeenStreamIds);
  EXPECT_TRUE(seen.insert(id_of(0)));  // forgotten: a very old id is accepted again
  // Taking id 0 back pushed out the oldest remaining id, not the newest.
  EXPECT_FALSE(seen.insert(id_of(kMaxSeenStreamIds)));
}

}  // namespace
}  // namespace vhb::session
