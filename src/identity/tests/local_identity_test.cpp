/*
 * Checks that a generated identity is consistent in itself, with the public key following from the
 * secret and the id from the public key, and that Unix time comes from the replaceable clock.
 */
#include "identity/local_identity.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "identity/unix_time.hpp"
#include "rt/clock.hpp"

namespace vhb::identity {
namespace {

// Needs 64 hex digits, two for each byte.
std::array<std::uint8_t, 32> from_hex(std::string_view h) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(h.substr(2 * i, 2)), nullptr, 16));
  return out;
}

TEST(X25519, PublicKeyOfTheRfc7748Vector) {
  // RFC 7748, section 6.1: Alice's key pair.
  const auto secret = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const auto expected = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  auto pub = x25519_public_key(SecretKey(std::span<const std::uint8_t, 32>(secret)));
  ASSERT_TRUE(pub) << pub.error().display();
  EXPECT_EQ(*pub, expected);
}

TEST(GenerateIdentity, DerivesEverythingFromAFreshKeyPair) {
  // The test clock stands in for the real one, so created_at can be compared exactly with a later
  // unix_time().
  rt::TestClock clock;
  rt::ScopedClock scoped(clock);
  // The name passes through cleaning: outer blanks and the control character go.
  auto a = generate_identity("  Ada's\x01 laptop ", DeviceType::Laptop, Platform::Linux);
  auto b = generate_identity("b", DeviceType::Desktop, Platform::Windows);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->info.device_id, device_id_from_public_key(a->info.public_key));
  EXPECT_EQ(a->info.device_name, "Ada's laptop");
  EXPECT_EQ(a->info.device_type, DeviceType::Laptop);
  EXPECT_EQ(a->info.platform, Platform::Linux);
  EXPECT_EQ(a->info.created_at, unix_time());
  EXPECT_EQ(*x25519_public_key(a->secret), a->info.public_key);
  EXPECT_NE(a->info.public_key, b->info.public_key);
  EXPECT_NE(a->info.device_id, b->info.device_id);
}

TEST(UnixTime, FollowsTheClockAndIsZeroBefore1970) {
  rt::TestClock clock;
  rt::ScopedClock scoped(clock);
  // The 999 milliseconds are cut off, not rounded up.
  clock.set_wall(rt::WallTime{} + std::chrono::milliseconds(1'700'000'000'999));
  EXPECT_EQ(unix_time(), 1'700'000'000u);
  // Times before the epoch give zero instead of wrapping round in an unsigned count.
  clock.set_wall(rt::WallTime{} - std::chrono::hours(1));
  EXPECT_EQ(unix_time(), 0u);
}

}  // namespace
}  // namespace vhb::identity
