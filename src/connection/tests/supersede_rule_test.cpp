#include <gtest/gtest.h>

#include "connection/supersede_rule.hpp"

namespace vhb::connection {
namespace {

identity::DeviceId id_with_first(std::uint8_t first, std::uint8_t last = 0) {
  identity::DeviceId id;
  id.bytes[0] = first;
  id.bytes[15] = last;
  return id;
}

struct Case {
  bool old_here;
  bool new_here;
  bool local_smaller;
  SessionChoice expected;
};

TEST(SupersedeRule, SmallerDeviceKeepsItsOwnSession) {
  const Case cases[] = {
      // Same side: the newer replaces the older.
      {false, false, true, SessionChoice::KeepNew},
      {true, true, true, SessionChoice::KeepNew},
      {false, false, false, SessionChoice::KeepNew},
      {true, true, false, SessionChoice::KeepNew},
      // This device is smaller: what it initiated wins.
      {true, false, true, SessionChoice::KeepOld},
      {false, true, true, SessionChoice::KeepNew},
      // This device is larger: what the peer initiated wins.
      {true, false, false, SessionChoice::KeepNew},
      {false, true, false, SessionChoice::KeepOld},
  };
  const auto small = id_with_first(0x01);
  const auto large = id_with_first(0x80);
  for (const auto& c : cases) {
    const auto& local = c.local_smaller ? small : large;
    const auto& peer = c.local_smaller ? large : small;
    EXPECT_EQ(choose_session(c.old_here, c.new_here, local, peer), c.expected)
        << c.old_here << c.new_here << c.local_smaller;
  }
}

TEST(SupersedeRule, IdsCompareAsBigEndianNumbers) {
  // Byte 0 decides before byte 15; an equal id counts as "not smaller".
  const auto a = id_with_first(0x01, 0xFF);
  const auto b = id_with_first(0x02, 0x00);
  EXPECT_EQ(choose_session(false, true, a, b), SessionChoice::KeepNew);
  EXPECT_EQ(choose_session(false, true, b, a), SessionChoice::KeepOld);
  EXPECT_EQ(choose_session(false, true, a, a), SessionChoice::KeepOld);
}

}  // namespace
}  // namespace vhb::connection
