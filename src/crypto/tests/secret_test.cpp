/*
 * Pins down the helpers for secret data: a comparison and a wipe over plain byte ranges, a
 * fixed-size array, and a growable buffer. Besides contents and sizes, the tests look at what
 * stays in memory after a move, shrink or clear, partly through pointers saved before the
 * operation. Copying is ruled out at compile time, so clone is the way to duplicate a secret.
 * Inputs are counting patterns, in which a lost, moved or wiped byte stands out.
 */
#include "crypto/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <vector>

namespace vhb::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Starting at 1 keeps the first 255 bytes non-zero, so none of them can pass for a wiped one.
// Beyond that the value wraps through 0.
Bytes counting_bytes(std::size_t n, std::uint8_t start = 1) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), start);
  return bytes;
}

// Also true for an empty range, so tests fix the size separately or pass a range of known length.
bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

struct EqualCase {
  const char* name;
  Bytes a;
  Bytes b;
  bool equal;
};

TEST(ConstantTimeEqual, Table) {
  const Bytes key = counting_bytes(32);
  Bytes first_differs = key;
  // A single bit changes at each end, the lowest of the first byte and the highest of the last. A
  // comparison that skips an end or drops a bit would miss one of them.
  first_differs.front() ^= 0x01;
  Bytes last_differs = key;
  last_differs.back() ^= 0x80;
  const std::vector<EqualCase> cases = {
      {"both empty", {}, {}, true},
      {"same bytes", key, key, true},
      {"first byte differs", key, first_differs, false},
      {"last byte differs", key, last_differs, false},
      {"shorter prefix", key, Bytes(key.begin(), key.end() - 1), false},
      {"empty against non-empty", {}, key, false},
      {"single equal byte", {0xff}, {0xff}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.name;
    // The inputs may differ in length, so the shorter one has to be tried on both sides.
    EXPECT_EQ(constant_time_equal(c.b, c.a), c.equal) << c.name << " (swapped)";
  }
}

TEST(SecureZero, ZeroesExactlyTheRange) {
  Bytes bytes(64, 0xaa);
  // Covers bytes 8 to 47, which makes 7 and 48 the neighbours that must keep 0xaa.
  secure_zero(bytes.data() + 8, 40);
  EXPECT_TRUE(all_zero(std::span(bytes).subspan(8, 40)));
  EXPECT_EQ(bytes[7], 0xaa);
  EXPECT_EQ(bytes[48], 0xaa);
  // A null pointer is accepted when the length is zero, as an empty buffer may have no storage.
  secure_zero(nullptr, 0);
}

// With copying deleted, an accidental second copy does not compile. The moves must not throw, so a
// hand-over cannot stop halfway.
static_assert(!std::is_copy_constructible_v<SecretArray<32>>);
static_assert(!std::is_copy_assignable_v<SecretArray<32>>);
static_assert(std::is_nothrow_move_constructible_v<SecretArray<32>>);
static_assert(!std::is_copy_constructible_v<SecretBytes>);
static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);

TEST(SecretArray, StartsZeroAndHoldsBytes) {
  SecretArray<32> secret;
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_TRUE(all_zero(secret.span()));
  const Bytes bytes = counting_bytes(32);
  // The constructor takes a span of fixed extent, so the source must have exactly as many bytes as
  // the array.
  SecretArray<32> filled{std::span<const std::uint8_t, 32>{bytes.data(), 32}};
  EXPECT_TRUE(std::equal(filled.begin(), filled.end(), bytes.begin(), bytes.end()));
  filled[0] = 0x55;
  EXPECT_EQ(filled.data()[0], 0x55);
}

TEST(SecretArray, MoveWipesTheSource) {
  const Bytes bytes = counting_bytes(16);
  SecretArray<16> source{std::span<const std::uint8_t, 16>{bytes.data(), 16}};
  SecretArray<16> moved{std::move(source)};
  EXPECT_TRUE(std::equal(moved.begin(), moved.end(), bytes.begin(), bytes.end()));
  // The array holds its bytes inside the object, so a move has to copy them and must then clear
  // the source, or the secret would exist twice.
  EXPECT_TRUE(all_zero(source.span()));  // NOLINT(bugprone-use-after-move): the point of the test

  SecretArray<16> assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(std::equal(assigned.begin(), assigned.end(), bytes.begin(), bytes.end()));
  EXPECT_TRUE(all_zero(moved.span()));  // NOLINT(bugprone-use-after-move)
}

TEST(SecretArray, CloneIsAnIndependentCopy) {
  const Bytes bytes = counting_bytes(8);
  SecretArray<8> original{std::span<const std::uint8_t, 8>{bytes.data(), 8}};
  SecretArray<8> copy = original.clone();
  EXPECT_TRUE(constant_time_equal(copy.span(), original.span()));
  copy.wipe();
  EXPECT_TRUE(all_zero(copy.span()));
  EXPECT_TRUE(std::equal(original.begin(), original.end(), bytes.begin(), bytes.end()));
}

TEST(SecretBytes, GrowthKeepsContent) {
  // Appends of odd sizes force several reallocations; compare with a vector.
  SecretBytes secret;
  Bytes reference;
  std::uint8_t next = 0;
  // The pieces add up to 4731 bytes, mixing single bytes with jumps such as 4000 that outgrow the
  // current buffer at once. The byte counter wraps at 256.
  for (const std::size_t piece : {1, 3, 31, 2, 64, 100, 7, 513, 1, 4000, 9}) {
    Bytes chunk(piece);
    for (auto& b : chunk) b = next++;
    secret.append(chunk);
    reference.insert(reference.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(secret.size(), reference.size());
    ASSERT_GE(secret.capacity(), secret.size());
    EXPECT_TRUE(std::equal(secret.begin(), secret.end(), reference.begin(), reference.end()));
  }
  for (int i = 0; i < 300; ++i) {
    secret.push_back(static_cast<std::uint8_t>(i));
    reference.push_back(static_cast<std::uint8_t>(i));
  }
  EXPECT_TRUE(std::equal(secret.begin(), secret.end(), reference.begin(), reference.end()));
}

TEST(SecretBytes, AppendingItselfAcrossReallocation) {
  SecretBytes secret{counting_bytes(40)};
  secret.append(secret.span());  // the source lives in the buffer being replaced
  Bytes expected = counting_bytes(40);
  // The copy is needed because a vector must not insert a range of its own elements.
  const Bytes twice = expected;
  expected.insert(expected.end(), twice.begin(), twice.end());
  EXPECT_TRUE(std::equal(secret.begin(), secret.end(), expected.begin(), expected.end()));
}

TEST(SecretBytes, ResizeZeroFillsAndShrinkWipesTheTail) {
  SecretBytes secret{counting_bytes(20)};
  // Saved before the resize so that the cut-off bytes can still be read. That is valid only
  // because shrinking keeps the same allocation.
  const std::uint8_t* buffer = secret.data();
  secret.resize(5);
  EXPECT_EQ(secret.size(), 5u);
  EXPECT_EQ(secret.data(), buffer);                  // shrinking keeps the buffer...
  EXPECT_TRUE(all_zero(std::span(buffer + 5, 15)));  // ...but wipes what was cut off
  secret.resize(12);
  // Counting starts at 1, so index 4 holds 5: the last byte that survived the shrink. Indexes 5 to
  // 11 are new and must read as zero, not as old content.
  EXPECT_EQ(secret[4], 5);
  EXPECT_TRUE(all_zero(secret.span().subspan(5)));

  SecretBytes zeros(100);
  EXPECT_EQ(zeros.size(), 100u);
  EXPECT_TRUE(all_zero(zeros.span()));
}

TEST(SecretBytes, ClearWipesAndKeepsCapacity) {
  SecretBytes secret{counting_bytes(50)};
  const std::uint8_t* buffer = secret.data();
  const std::size_t capacity = secret.capacity();
  secret.clear();
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.capacity(), capacity);
  // The size is now 0, so the old 50 bytes can be seen only through the saved pointer.
  EXPECT_TRUE(all_zero(std::span(buffer, 50)));
}

TEST(SecretBytes, ReserveKeepsContent) {
  SecretBytes secret{counting_bytes(10)};
  secret.reserve(10'000);
  EXPECT_GE(secret.capacity(), 10'000u);
  const Bytes expected = counting_bytes(10);
  EXPECT_TRUE(std::equal(secret.begin(), secret.end(), expected.begin(), expected.end()));
}

TEST(SecretBytes, MoveLeavesSourceEmpty) {
  SecretBytes source{counting_bytes(33)};
  const std::uint8_t* buffer = source.data();
  SecretBytes moved{std::move(source)};
  // Unlike the array, the buffer itself changes hands. The same address proves that no second copy
  // of the bytes was made.
  EXPECT_EQ(moved.data(), buffer);
  EXPECT_EQ(moved.size(), 33u);
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.data(), nullptr);

  // The target already owns three bytes, so assignment has to replace existing content and not
  // just fill an empty object.
  SecretBytes assigned{counting_bytes(3)};
  assigned = std::move(moved);
  EXPECT_EQ(assigned.data(), buffer);
  EXPECT_EQ(assigned.size(), 33u);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(SecretBytes, CloneIsAnIndependentCopy) {
  SecretBytes original{counting_bytes(70)};
  SecretBytes copy = original.clone();
  EXPECT_NE(copy.data(), original.data());
  EXPECT_TRUE(constant_time_equal(copy.span(), original.span()));
  // Writing to the clone must leave the original's first byte at 1, which shows that the two have
  // separate storage.
  copy[0] = 0;
  EXPECT_EQ(original[0], 1);
}

}  // namespace
}  // namespace vhb::crypto
