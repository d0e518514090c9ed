/*
 * Checks a limiter that hands out permits under two caps, one over the whole limiter and one per
 * address, and that takes a permit back when it is released or destroyed. The tests acquire
 * through take or try_acquire, keep the permits alive in vectors or optionals, and then compare
 * available, count_for and has_entry with what is still held. A permit's lifetime is therefore
 * part of each scenario: dropping one early changes the numbers. The last test runs the same calls
 * from four threads and checks that both counts return to their start.
 */
#include "node/preauth_limiter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vhb::node {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::make_address;

constexpr std::size_t kGlobal = 64;
constexpr std::size_t kPerIp = 16;

address nth_v4(std::size_t n) {
  return make_address("10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1));
}

// Stops at the first refusal, so the size of the result is the number granted, which may be less
// than n. The permits stay taken for as long as the returned vector lives.
std::vector<PreauthPermit> take(PreauthLimiter& limiter, const std::optional<address>& ip, std::size_t n) {
  std::vector<PreauthPermit> out;
  for (std::size_t i = 0; i < n; ++i) {
    auto p = limiter.try_acquire(ip);
    if (!p) break;
    out.push_back(std::move(*p));
  }
  return out;
}

TEST(PreauthLimiter, SixteenFromOneAddressThenTheSeventeenthIsRefused) {
  auto limiter = PreauthLimiter::create(kGlobal, kPerIp);
  const auto ip = make_address("192.168.1.7");
  auto held = take(*limiter, ip, kPerIp);
  ASSERT_EQ(held.size(), kPerIp);
  EXPECT_FALSE(limiter->try_acquire(ip));
  EXPECT_EQ(limiter->count_for(ip), kPerIp);
  EXPECT_EQ(limiter->available(), kGlobal - kPerIp);  // the refusal took no global permit
  // Another address is not held back by it.
  EXPECT_TRUE(limiter->try_acquire(make_address("192.168.1.8")));
}

TEST(PreauthLimiter, SixtyFourAddressesExhaustTheGlobalCap) {
  auto limiter = PreauthLimiter::create(kGlobal, kPerIp);
  std::vector<PreauthPermit> held;
  for (std::size_t i = 0; i < kGlobal; ++i) {
    auto p = limiter->try_acquire(nth_v4(i));
    ASSERT_TRUE(p) << i;
    held.push_back(std::move(*p));
  }
  // Index 64 is the first one the loop did not use, so this address holds nothing and its refusal
  // can come from the global cap alone.
  const auto late = nth_v4(kGlobal);
  EXPECT_FALSE(limiter->try_acquire(late));
  EXPECT_FALSE(limiter->has_entry(late));
  EXPECT_EQ(limiter->available(), 0u);
}

TEST(PreauthLimiter, AGlobalRefusalLeavesTheAddressCountAsItWas) {
  auto limiter = PreauthLimiter::create(kGlobal, kPerIp);
  const auto ip = make_address("2001:db8::5");
  auto own = take(*limiter, ip, 3);
  ASSERT_EQ(own.size(), 3u);
  std::vector<PreauthPermit> others;
  // 61 permits from 61 different addresses join the 3 already held and fill the cap of 64. The
  // address under test is then at 3 of 16, so its own cap cannot be the cause of the refusal.
  for (std::size_t i = 0; others.size() < kGlobal - 3; ++i)
    others.push_back(std::move(*limiter->try_acquire(nth_v4(i))));
  EXPECT_FALSE(limiter->try_acquire(ip));
  EXPECT_EQ(limiter->count_for(ip), 3u);
}

TEST(PreauthLimiter, ReleasingTheLastPermitOfAnAddressRemovesItsEntry) {
  auto limiter = PreauthLimiter::create(kGlobal, kPerIp);
  const auto ip = make_address("192.168.1.7");
  {
    auto held = take(*limiter, ip, 2);
    ASSERT_EQ(limiter->count_for(ip), 2u);
    // Destroying the permit is enough to give it back; no explicit release is needed. The second
    // one goes with the vector at the end of the block.
    held.pop_back();
    EXPECT_EQ(limiter->count_for(ip), 1u);
  }
  EXPECT_FALSE(limiter->has_entry(ip));
  EXPECT_EQ(limiter->available(), kGlobal);
  auto again = limiter->try_acquire(ip);
  ASSERT_TRUE(again);
  EXPECT_EQ(limiter->count_for(ip), 1u);
  EXPECT_EQ(again->ip(), ip);
}

TEST(PreauthLimiter, ConnectionsWithoutAnAddressMeetOnlyTheGlobalCap) {
  auto limiter = PreauthLimiter::create(kGlobal, kPerIp);
  // Asks for 65 and gets 64: without an address the cap of 16 does not apply, but the global one
  // does.
  auto held = take(*limiter, std::nullopt, kGlobal + 1);
  EXPECT_EQ(held.size(), kGlobal);
  EXPECT_FALSE(held.front().ip());
  EXPECT_FALSE(limiter->try_acquire(make_address("192.168.1.7")));
  EXPECT_FALSE(limiter->has_entry(make_address("192.168.1.7")));
}

TEST(PreauthLimiter, AReleasedPermitIsFreeAtOnceAndOnlyOnce) {
  auto limiter = PreauthLimiter::create(kGlobal, kPerIp);
  auto held = take(*limiter, std::nullopt, kGlobal);
  ASSERT_EQ(limiter->available(), 0u);
  // Handshakes succeed one after the other: each frees its permit when it does.
  for (int i = 0; i < 3; ++i) {
    held.back().release();
    held.back().release();  // a second release gives nothing more back
    EXPECT_EQ(limiter->available(), 1u);
    held.pop_back();  // nor does destroying a released permit
    EXPECT_EQ(limiter->available(), 1u);
    auto p = limiter->try_acquire(std::nullopt);
    ASSERT_TRUE(p);
    held.push_back(std::move(*p));
  }
  EXPECT_EQ(limiter->available(), 0u);
}

TEST(PreauthLimiter, MovedPermitsReleaseOnceAndIpv4DiffersFromIpv6) {
  // With a cap of 1 per address, the second acquire succeeds only if the IPv4-mapped IPv6 form is
  // counted apart from the plain IPv4 one.
  auto limiter = PreauthLimiter::create(kGlobal, 1);
  const auto v4 = make_address("127.0.0.1");
  const auto v6 = make_address("::ffff:127.0.0.1");
  auto a = limiter->try_acquire(v4);
  ASSERT_TRUE(a);
  auto b = limiter->try_acquire(v6);
  ASSERT_TRUE(b);
  EXPECT_FALSE(limiter->try_acquire(v4));

  PreauthPermit moved = std::move(*a);
  // Destroys the moved-from permit. The count must stay at 1, because the right to release went to
  // the new holder.
  a.reset();
  EXPECT_EQ(limiter->count_for(v4), 1u);
  moved = std::move(*b);  // the v4 permit is released, the v6 one now held here
  EXPECT_FALSE(limiter->has_entry(v4));
  EXPECT_EQ(limiter->count_for(v6), 1u);
  EXPECT_EQ(limiter->available(), kGlobal - 1);
}

TEST(PreauthLimiter, ReleasingAnAddressWithoutAnEntryChangesNothing) {
  auto limiter = PreauthLimiter::create(kGlobal, kPerIp);
  limiter->release_ip(make_address("10.1.1.1"));
  EXPECT_FALSE(limiter->has_entry(make_address("10.1.1.1")));
  EXPECT_EQ(limiter->available(), kGlobal);
}

TEST(PreauthLimiter, CountsStayWithinTheCapsUnderConcurrentUse) {
  // Three addresses at 3 each could reach 9, one more than the global 8, so either cap can be the
  // one that refuses.
  auto limiter = PreauthLimiter::create(8, 3);
  const std::vector<address> ips = {make_address("10.0.0.1"), make_address("10.0.0.2"), make_address("10.0.0.3")};
  std::atomic<bool> over_cap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Lives inside the thread, so the permits left at the end are given back before join
      // returns. The final checks for 8 free and no entries depend on that.
      std::vector<PreauthPermit> mine;
      for (int round = 0; round < 2000; ++round) {
        // Adding t shifts the starting address of each thread, so they compete for different
        // addresses in changing combinations.
        if (auto p = limiter->try_acquire(ips[static_cast<std::size_t>(round + t) % ips.size()]))
          mine.push_back(std::move(*p));
        for (const auto& ip : ips)
          if (limiter->count_for(ip) > 3) over_cap = true;
        // Keeps at most two permits from one round to the next. Erasing the front moves the later
        // permits down over the oldest, so this also exercises release by move assignment.
        if (mine.size() > 2) mine.erase(mine.begin());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(over_cap);
  EXPECT_EQ(limiter->available(), 8u);
  for (const auto& ip : ips) EXPECT_FALSE(limiter->has_entry(ip));
}

}  // namespace
}  // namespace vhb::node
