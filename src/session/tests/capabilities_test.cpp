/*
 * Checks how two capability tables are merged into one agreed version per capability. The tests
 * first pin the local table, then merge it with itself, then run hand-made ranges in both
 * directions. An agreed version is the highest one both ranges contain, and a capability without
 * such a version is absent from the result.
 */
#include "session/capabilities.hpp"

#include <gtest/gtest.h>

namespace vhb::session {
namespace {

using protocol::Capability;

TEST(CapabilitiesTest, LocalTableOffersEveryCapability) {
  const auto local = local_capabilities();
  ASSERT_EQ(local.size(), protocol::kCapabilityCount);
  for (const auto& [c, range] : local) {
    // These two are offered as versions 1 to 2, the others as version 1 alone. A capability that
    // gains a version has to be added here.
    const bool two = c == Capability::Clipboard || c == Capability::Notification;
    EXPECT_EQ(range.min, 1u);
    EXPECT_EQ(range.max, two ? 2u : 1u);
  }
}

TEST(CapabilitiesTest, TwoDevicesOfThisVersionAgreeOnAll) {
  const auto n = negotiate_capabilities(local_capabilities(), local_capabilities());
  // The count is asserted first because at() throws for a capability that was left out.
  ASSERT_EQ(n.size(), 17u);
  EXPECT_EQ(n.at(Capability::Clipboard), 2u);
  EXPECT_EQ(n.at(Capability::Notification), 2u);
  EXPECT_EQ(n.at(Capability::FileTransfer), 1u);
  EXPECT_EQ(n.at(Capability::LockScreen), 1u);
}

struct NegotiationCase {
  std::string name;
  CapabilityRanges remote;
  NegotiatedCapabilities expected;
};

TEST(CapabilitiesTest, RangesMeetOrAreLeftOut) {
  const CapabilityRanges local = {{Capability::Clipboard, {1, 2}},
                                  {Capability::Camera, {1, 1}},
                                  {Capability::Print, {1, 2}}};
  // The local Print range is 1..2. Against 2..9 the ranges share just 2, against 3..5 they share
  // nothing, and the inverted range 2..1 contains no version, so the last two give an empty result
  // rather than an error.
  const std::vector<NegotiationCase> cases = {
      {"older clipboard",
       {{Capability::Clipboard, {1, 1}}, {Capability::Camera, {1, 1}}},
       {{Capability::Clipboard, 1}, {Capability::Camera, 1}}},
      {"no camera offered", {{Capability::Clipboard, {1, 2}}}, {{Capability::Clipboard, 2}}},
      {"ranges apart", {{Capability::Print, {3, 5}}}, {}},
      {"touching ranges", {{Capability::Print, {2, 9}}}, {{Capability::Print, 2}}},
      {"nothing offered", {}, {}},
      {"inverted peer range", {{Capability::Print, {2, 1}}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(negotiate_capabilities(local, c.remote), c.expected) << c.name;
    // Symmetric: the other side computes the same set.
    EXPECT_EQ(negotiate_capabilities(c.remote, local), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vhb::session
