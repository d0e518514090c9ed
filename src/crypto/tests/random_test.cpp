#include "crypto/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace vhb::crypto {
namespace {

TEST(RandomBytes, TwoDrawsDiffer) {
  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 32> b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

TEST(RandomBytes, ManyDrawsAreAllDistinct) {
  std::set<std::array<std::uint8_t, 16>> seen;
  for (int i = 0; i < 1000; ++i) {
    seen.insert(random_array<16>());
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomBytes, FillsLargeBuffersThroughout) {
  // Every byte value should appear in each quarter of a 1 MiB draw.
  std::vector<std::uint8_t> buffer(1 << 20, 0);
  random_bytes(buffer);
  const std::size_t quarter = buffer.size() / 4;
  for (std::size_t q = 0; q < 4; ++q) {
    std::array<bool, 256> present{};
    for (std::size_t i = q * quarter; i < (q + 1) * quarter; ++i) {
      present[buffer[i]] = true;
    }
    EXPECT_TRUE(std::all_of(present.begin(), present.end(), [](bool p) { return p; })) << "quarter " << q;
  }
}

TEST(RandomBytes, FillsItsSpanAndNothingBesideIt) {
  // Spans inside a larger buffer of marked bytes, empty ones included (one
  // pointing at the buffer's end): the marks outside the span stay.
  constexpr std::uint8_t kMark = 0xA5;
  struct Case {
    std::size_t offset;
    std::size_t length;
  };
  for (const Case c : {Case{0, 0}, Case{16, 0}, Case{64, 0}, Case{16, 32}, Case{32, 32}}) {
    std::vector<std::uint8_t> buffer(64, kMark);
    random_bytes(std::span(buffer).subspan(c.offset, c.length));
    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(c.offset);
    const auto last = first + static_cast<std::ptrdiff_t>(c.length);
    const auto marked = [](std::uint8_t b) { return b == kMark; };
    EXPECT_TRUE(std::all_of(buffer.begin(), first, marked)) << c.offset << "+" << c.length;
    EXPECT_TRUE(std::all_of(last, buffer.end(), marked)) << c.offset << "+" << c.length;
    // 32 drawn bytes all equal to the mark: one chance in 2^256.
    if (c.length != 0) {
      EXPECT_FALSE(std::all_of(first, last, marked)) << c.offset << "+" << c.length;
    }
  }
}

TEST(RandomU64, ValuesAreDistinctAndUseHighBits) {
  std::set<std::uint64_t> seen;
  std::uint64_t ored = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t v = random_u64();
    seen.insert(v);
    ored |= v;
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(ored, ~std::uint64_t{0});
}

TEST(RandomUnit, StaysInHalfOpenUnitIntervalAndSpreads) {
  constexpr int samples = 20000;
  double sum = 0;
  int below_tenth = 0;
  int above_nine_tenths = 0;
  for (int i = 0; i < samples; ++i) {
    const double x = random_unit();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    sum += x;
    below_tenth += x < 0.1;
    above_nine_tenths += x >= 0.9;
  }
  // Bounds are many standard deviations wide; a correct generator never misses them.
  EXPECT_NEAR(sum / samples, 0.5, 0.03);
  EXPECT_GT(below_tenth, samples / 20);
  EXPECT_GT(above_nine_tenths, samples / 20);
}

}  // namespace
}  // namespace vhb::crypto
