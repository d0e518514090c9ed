/*
 * Checks the broadcast address worked out from an address and its mask, and the list of the
 * machine's own interface addresses. The list depends on the system, so only loopback and rules
 * that hold for any entry are tested.
 */
#include "platform/network_interfaces.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vhb::platform {
namespace {

TEST(DirectedBroadcast, SetsEveryHostBit) {
  struct Case {
    std::array<std::uint8_t, 4> address, mask, broadcast;
  };
  const Case cases[] = {
      {{192, 168, 1, 20}, {255, 255, 255, 0}, {192, 168, 1, 255}},
      {{10, 1, 2, 3}, {255, 0, 0, 0}, {10, 255, 255, 255}},
      {{172, 20, 5, 5}, {255, 255, 240, 0}, {172, 20, 15, 255}},
      {{169, 254, 10, 1}, {255, 255, 0, 0}, {169, 254, 255, 255}},
      {{192, 0, 2, 7}, {255, 255, 255, 255}, {192, 0, 2, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(directed_broadcast(c.address, c.mask), c.broadcast);
}

// The test network namespace has at least loopback up.
TEST(EnumerateInterfaceAddresses, ListsLoopbackWithItsPrefix) {
  auto list = enumerate_interface_addresses();
  ASSERT_TRUE(list) << list.error().message();
  auto lo = std::find_if(list->begin(), list->end(), [](const InterfaceAddress& a) {
    return a.address == IpAddressBytes::v4({127, 0, 0, 1});
  });
  // The iterator is read below, so a missing loopback entry has to stop the test here.
  ASSERT_NE(lo, list->end());
  EXPECT_TRUE(lo->loopback);
  EXPECT_TRUE(lo->up);
  EXPECT_FALSE(lo->adapter_name.empty());
  EXPECT_NE(lo->index, 0u);
  ASSERT_TRUE(lo->broadcast.has_value());
  EXPECT_EQ(*lo->broadcast, (std::array<std::uint8_t, 4>{127, 255, 255, 255}));
  // IPv6 has no broadcast, so such entries must leave the field empty.
  for (const auto& a : *list) {
    if (!a.address.is_v4()) {
      EXPECT_FALSE(a.broadcast.has_value()) << a.adapter_name;
    }
  }
}

}  // namespace
}  // namespace vhb::platform
