// The rules of a find request on their own: the ring time, the message, and
// which locations may be sent.
#include "feature/find_lock_streams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace vhb::feature {
namespace {

TEST(FindRequestRules, RingTimeIsClampedAndDefaults) {
  // The bounds are 5 and 120 seconds, both inclusive. A request for 0 is raised to 5 and not taken
  // as absent; only a missing value gives 30. The 9999 merely labels that case in a failure
  // message.
  const struct {
    std::optional<std::uint32_t> asked;
    std::uint32_t used;
  } cases[] = {{0, 5}, {3, 5}, {5, 5}, {6, 6}, {120, 120}, {500, 120}, {std::nullopt, 30}};
  for (const auto& c : cases) EXPECT_EQ(ring_secs_to_use(c.asked), c.used) << c.asked.value_or(9999);
}

TEST(FindRequestRules, MessagesAreCleaned) {
  const std::string long_text(250, 'x');
  // A text with nothing but blanks or controls becomes absent, and U+3000 counts as a blank.
  // Otherwise outer spaces stay and only controls go, including U+0085 and U+009F, two bytes each
  // in UTF-8. The literal is split because a hex escape would swallow a following letter such as
  // b.
  const struct {
    const char* name;
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"line feeds and tabs only", "\n\t\n\t", std::nullopt},
      {"blanks only", "   \u3000 ", std::nullopt},
      {"kept untrimmed", "  call me \n", "  call me "},
      {"controls dropped",
       "a\x01"
       "b\x7f"
       "c\xc2\x85"
       "d\xc2\x9f"
       "e",
       "abcde"},
      {"cut to 200 characters", long_text, std::string(200, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_find_message(c.in), c.out) << c.name;
  // The limit counts characters, not bytes: 210 two-byte letters are cut to 200, which is 400
  // bytes.
  std::string accents;
  for (int i = 0; i < 210; ++i) accents += "\u00e9";
  std::string kept;
  for (int i = 0; i < 200; ++i) kept += "\u00e9";
  EXPECT_EQ(clean_find_message(accents), kept);
}

TEST(FindRequestRules, OnlyPlausibleLocationsPass) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The limits themselves are valid, as is an accuracy of 0. NaN needs its own cases because its
  // comparisons are false, so a test for "too large" or "too small" alone would let it through.
  const struct {
    Location location;
    bool ok;
  } cases[] = {
      {{90.0, -180.0, 0.0F, 1}, true}, {{-90.0, 180.0, 12.5F, 1}, true},      {{90.5, 0.0, 1.0F, 1}, false},
      {{0.0, 180.1, 1.0F, 1}, false},  {{0.0, 0.0, -1.0F, 1}, false},         {{0.0, 0.0, inf, 1}, false},
      {{0.0, 0.0, nan, 1}, false},     {{std::nan(""), 0.0, 1.0F, 1}, false}, {{0.0, std::nan(""), 1.0F, 1}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plausible_location(c.location), c.ok)
        << c.location.lat << " " << c.location.lon << " " << c.location.accuracy_m;
  }
}

}  // namespace
}  // namespace vhb::feature
