#include "policy/ed25519.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/process.hpp"
#include "testing/paths.hpp"
#include "testing/hex.hpp"

namespace vhb::policy {
namespace {

using Key = std::array<std::uint8_t, kEd25519KeySize>;

Key from_hex(std::string_view h) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<std::uint8_t>(std::stoi(std::string(h.substr(2 * i, 2)), nullptr, 16));
  return k;
}

// Our point check agrees with an independent decoder on keys of every kind:
// small y values (about half are points), both signs, y = p - 1, y >= p and
// the two encodings of x = 0.
TEST(Ed25519, PointCheckAgreesWithAnIndependentDecoder) {
  std::vector<Key> keys;
  for (int y = 0; y < 64; ++y) {
    Key k{};
    k[0] = static_cast<std::uint8_t>(y);
    keys.push_back(k);
    k[31] = 0x80;
    keys.push_back(k);
  }
  Key top{};
  top.fill(0xFF);
  top[31] = 0x7F;
  for (int below = 0; below < 24; ++below) {  // p + 18 down to p - 5: around the field prime
    Key k = top;
    k[0] = static_cast<std::uint8_t>(0xFF - below);
    keys.push_back(k);
  }
  keys.push_back(from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));  // RFC 8032 test 1
  keys.push_back(from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));  // RFC 8032 test 2
  std::string input;
  for (const auto& k : keys) input += testing::to_hex(k) + "\n";
  const auto r = testing::run_process(
      {testing::kSystemPython, testing::source_file("src/policy/tests/ed25519_points.py").string()}, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream answers(r.out);
  std::size_t valid = 0;
  for (const auto& k : keys) {
    std::string a;
    ASSERT_TRUE(answers >> a);
    EXPECT_EQ(is_ed25519_point(k), a == "1") << testing::to_hex(k);
    valid += a == "1";
  }
  EXPECT_GT(valid, 20u);
  EXPECT_LT(valid, keys.size() - 20);
}

TEST(Ed25519, Rfc8032Vector) {
  // RFC 8032 section 7.1, test 2: one-byte message 0x72.
  const Key key = from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string sig_hex =
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
  std::array<std::uint8_t, kEd25519SignatureSize> sig{};
  for (std::size_t i = 0; i < sig.size(); ++i)
    sig[i] = static_cast<std::uint8_t>(std::stoi(sig_hex.substr(2 * i, 2), nullptr, 16));
  const std::uint8_t msg[] = {0x72};
  EXPECT_TRUE(verify_ed25519(key, msg, sig));
  const std::uint8_t other[] = {0x73};
  EXPECT_FALSE(verify_ed25519(key, other, sig));
  sig[63] ^= 0x10;  // S beyond the group order
  EXPECT_FALSE(verify_ed25519(key, msg, sig));
}

}  // namespace
}  // namespace vhb::policy
