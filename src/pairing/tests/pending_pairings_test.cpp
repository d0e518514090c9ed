/*
 * Checks how pending pairing offers and codes are created, taken, expired, capped and wiped, under
 * a clock the cases move by hand instead of waiting. The fixture installs that clock at a fixed
 * second and supplies a host and two endpoint hints. Cases that depend on particular digits script
 * the table's random draws. Expiry follows the wall clock in unix seconds while the failure window
 * is measured in Instants, so a case moves the one it is about. The last case takes the typing
 * side and shows that it derives the same id and secret as the table.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "crypto/blake3.hpp"
#include "pairing/pairing_code.hpp"
#include "pairing/pending_pairings.hpp"
#include "pairing/tests/pairing_test_support.hpp"
#include "wire/constants.hpp"

namespace vhb::pairing {
namespace {

using std::chrono::seconds;

constexpr std::uint64_t kStart = 1'800'000'000;

// Member order matters: the scoped clock needs `clock` to exist first and is destroyed before it.
// The constructor body sets the wall time last, after the device and hints are made.
struct PendingTest : ::testing::Test {
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  test::Device host = test::make_device("Desk PC");
  std::vector<transport::PeerEndpoint> hints = {test::quic_endpoint({192, 168, 1, 5}, 47821),
                                                test::quic_endpoint({10, 0, 0, 7}, 47821)};

  PendingTest() { set_unix(kStart); }
  void set_unix(std::uint64_t s) {
    clock.set_wall(rt::WallTime(std::chrono::duration_cast<rt::WallTime::duration>(seconds(s))));
  }
  PendingCode code(const PendingPairings& table) {
    auto made = table.create_code(host.info(), hints);
    // Throws because GoogleTest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one; the exception fails the calling test.
    if (!made) throw std::runtime_error(made.error().display());
    return std::move(*made);
  }
  // A table whose codes come from the given draws, in order, then 0, 1, 2, ...
  static PendingPairings with_draws(std::vector<std::uint32_t> draws) {
    // Shared pointers let copies of the lambda continue one sequence, and let it change the queue
    // and counter without being mutable.
    auto queue = std::make_shared<std::deque<std::uint32_t>>(draws.begin(), draws.end());
    auto next = std::make_shared<std::uint32_t>(0);
    return PendingPairings::with_code_draws([queue, next] {
      if (queue->empty()) return (*next)++;
      const std::uint32_t d = queue->front();
      queue->pop_front();
      return d;
    });
  }
};

TEST_F(PendingTest, EntriesAreFilledAsTheirKindSays) {
  const PendingPairings table;
  const PairingOfferPayload offer = table.create_offer(host.info(), hints);
  EXPECT_EQ(offer.v, 1);
  EXPECT_EQ(offer.id.size(), 16u);
  EXPECT_EQ(offer.secret.size(), 32u);
  EXPECT_FALSE(offer.host_id);
  EXPECT_EQ(offer.host_key, host.info().public_key);
  EXPECT_EQ(offer.host_name, "Desk PC");
  EXPECT_EQ(offer.hints, std::vector<transport::PeerEndpoint>{hints[0]}) << "trimmed to the first hint's address";
  EXPECT_EQ(offer.expires_at, kStart + 120);

  const PendingCode c = code(table);
  EXPECT_EQ(c.entry.v, 2);
  EXPECT_EQ(c.entry.host_id, host.info().device_id);
  EXPECT_EQ(c.entry.hints, offer.hints);
  EXPECT_EQ(c.entry.expires_at, kStart + 120);
  // The id and secret are BLAKE3 derivations over the device id and the digits.
  std::vector<std::uint8_t> input(host.info().device_id.bytes.begin(), host.info().device_id.bytes.end());
  // The raw device id bytes come first, then the digits as characters, without the display space;
  // any other order or form derives different values.
  input.insert(input.end(), c.digits.begin(), c.digits.end());
  const auto id = crypto::blake3_derive_key(wire::kPairingCodeIdLabel, input);
  const auto secret = crypto::blake3_derive_key(wire::kPairingCodeSecretLabel, input);
  // The id is the first 16 derived bytes, while the secret keeps the whole output. The input is
  // the same for both, so the labels alone set them apart.
  EXPECT_EQ(c.entry.id, std::vector<std::uint8_t>(id.begin(), id.begin() + 16));
  EXPECT_EQ(c.entry.secret, OfferSecret(secret));
  EXPECT_EQ(table.size(), 2u);
}

TEST_F(PendingTest, CodeTextIsSixDigits) {
  EXPECT_EQ(code_digits(42), "000042");
  // A draw is reduced modulo 1,000,000 and padded with zeros: 1,000,042 leaves 42, and the largest
  // 32-bit value leaves 967295.
  EXPECT_EQ(code_digits(1'000'042), "000042");
  EXPECT_EQ(code_digits(4'294'967'295u), "967295");
  EXPECT_EQ(display_code("000042"), "000 042");
  const PendingPairings table = with_draws({42});
  EXPECT_EQ(code(table).digits, "000042");
}

TEST_F(PendingTest, EntriesLiveFor119SecondsAndAreTakenOnce) {
  const PendingPairings table;
  const PairingOfferPayload offer = table.create_offer(host.info(), hints);
  set_unix(kStart + 119);
  EXPECT_FALSE(offer.is_expired());
  set_unix(kStart + 120);
  EXPECT_TRUE(offer.is_expired());

  // The entry has expired by now and is still handed out: take goes by the id, and is_expired is a
  // separate question.
  auto taken = table.take(offer.id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, offer);
  EXPECT_FALSE(table.take(offer.id)) << "single use";
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(PendingTest, CreatingPurgesEveryExpiredEntry) {
  const PendingPairings table;
  const auto old_offer = table.create_offer(host.info(), hints);
  const auto old_code = code(table);
  set_unix(kStart + 60);
  const auto young_offer = table.create_offer(host.info(), hints);
  // The first offer and code expire at exactly this second, the younger offer at kStart + 180. The
  // next create therefore drops two of three and adds one, leaving 2.
  set_unix(kStart + 120);
  EXPECT_EQ(table.size(), 3u) << "no timer: expired entries wait for the next create";
  const auto fresh = code(table);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_FALSE(table.take(old_offer.id));
  EXPECT_FALSE(table.take(old_code.entry.id));
  EXPECT_TRUE(table.take(young_offer.id));
  EXPECT_TRUE(table.take(fresh.entry.id));
}

TEST_F(PendingTest, BeforeNineteenSeventyTheClockReadsSecondZero) {
  clock.set_wall(rt::WallTime(std::chrono::duration_cast<rt::WallTime::duration>(seconds(-5000))));
  const PendingPairings table;
  const auto offer = table.create_offer(host.info(), hints);
  // A wall time 5,000 seconds before the epoch counts as 0 rather than wrapping round in the
  // unsigned field, so the expiry is 0 + 120.
  EXPECT_EQ(offer.expires_at, 120u);
  EXPECT_FALSE(offer.is_expired());
  set_unix(120);
  EXPECT_TRUE(offer.is_expired());
}

TEST_F(PendingTest, TheLimiterWipesCodesFromThe31stFailureInAWindow) {
  const PendingPairings table;
  const auto offer = table.create_offer(host.info(), hints);
  code(table);
  code(table);
  // These failures fall at seconds 0 to 29, and the one after the loop at second 30, so all 31
  // share one window.
  for (int i = 0; i < 30; ++i) {
    table.note_failure();
    clock.advance(seconds(1));
  }
  EXPECT_EQ(table.code_count(), 2u) << "30 failures are tolerated";
  EXPECT_EQ(table.failure_window().failures, 30u);
  table.note_failure();
  EXPECT_EQ(table.code_count(), 0u);
  EXPECT_EQ(table.size(), 1u) << "the offer stays";
  // A wipe neither closes the window nor resets its count, so a code made afterwards is lost to
  // the next failure.
  code(table);
  table.note_failure();
  EXPECT_EQ(table.code_count(), 0u) << "the 32nd failure of the window wipes the newer code";
  EXPECT_TRUE(table.take(offer.id));
}

TEST_F(PendingTest, AFailureSixtySecondsOnOpensANewWindow) {
  const PendingPairings table;
  code(table);
  const rt::Instant opened = clock.now();
  for (int i = 0; i < 30; ++i) table.note_failure();
  clock.advance(seconds(59));
  table.note_failure();  // the 31st within the window
  EXPECT_EQ(table.code_count(), 0u);
  code(table);
  // This makes 60 seconds since the first failure. Second 59 still belonged to the old window;
  // second 60 opens a new one with a count of 1, so the code made in between survives.
  clock.advance(seconds(1));
  table.note_failure();
  EXPECT_EQ(table.failure_window().failures, 1u);
  EXPECT_NE(table.failure_window().window_start, opened);
  EXPECT_EQ(table.code_count(), 1u) << "no wipe in a new window";
}

TEST_F(PendingTest, ClearDropsEntriesButNotTheWindow) {
  const PendingPairings table;
  table.create_offer(host.info(), hints);
  code(table);
  table.note_failure();
  table.note_failure();
  const FailureWindow before = table.failure_window();
  // A copy is another handle on the same entries. The failure count outlives the clearing, so an
  // emptied table gains no fresh allowance.
  const PendingPairings copy = table;
  copy.clear();
  EXPECT_EQ(table.size(), 0u) << "copies share the table";
  EXPECT_EQ(table.failure_window().failures, before.failures);
  EXPECT_EQ(table.failure_window().window_start, before.window_start);
}

TEST_F(PendingTest, PendingCodesAndOffersAreCapped) {
  const PendingPairings table = with_draws({});
  std::vector<PendingCode> codes;
  for (std::size_t i = 0; i < kMaxPendingCodes + 1; ++i) {
    codes.push_back(code(table));
    // A second between creations gives neighbouring entries different expiry times, so it is clear
    // which is the oldest.
    clock.set_wall(clock.wall_now() + seconds(1));
  }
  EXPECT_EQ(table.code_count(), kMaxPendingCodes);
  EXPECT_FALSE(table.take(codes.front().entry.id)) << "the oldest code made room";
  EXPECT_TRUE(table.take(codes.back().entry.id));

  std::vector<PairingOfferPayload> offers;
  for (std::size_t i = 0; i < kMaxPendingOffers + 1; ++i) {
    offers.push_back(table.create_offer(host.info(), hints));
    clock.set_wall(clock.wall_now() + seconds(1));
  }
  EXPECT_EQ(table.size() - table.code_count(), kMaxPendingOffers);
  EXPECT_FALSE(table.take(offers.front().id));
  // The second offer is still present: going one over the cap displaces a single entry.
  EXPECT_TRUE(table.take(offers[1].id));
}

TEST_F(PendingTest, DrawsOfPendingDigitsAreRetriedABoundedNumberOfTimes) {
  // 7 collides with the first code 5 times, then 8 is free.
  const PendingPairings retried = with_draws({7, 7, 7, 7, 7, 7, 8});
  EXPECT_EQ(code(retried).digits, "000007");
  EXPECT_EQ(code(retried).digits, "000008");

  // One draw serves the first code and the other kMaxCodeDraws collide with it, as 1,000,007 also
  // reduces to 000007. The script would continue with 0, a free code, so the refusal shows that
  // drawing stopped at the bound.
  std::vector<std::uint32_t> draws(1 + kMaxCodeDraws, 1'000'007);
  const PendingPairings stuck = with_draws(draws);
  EXPECT_EQ(code(stuck).digits, "000007");
  auto refused = stuck.create_code(host.info(), hints);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), PairingError::Kind::NoFreeCode);
  EXPECT_EQ(refused.error().display(), "no free pairing code");
  EXPECT_EQ(stuck.code_count(), 1u);
}

TEST_F(PendingTest, TypedCodesMakeTheHostsEntry) {
  const PendingPairings table;
  const PendingCode c = code(table);
  for (const std::string& typed : {c.digits, display_code(c.digits)}) {
    auto invitation = code_invitation(host.info().device_id, typed, hints);
    ASSERT_TRUE(invitation) << typed;
    EXPECT_EQ(invitation->v, 2);
    EXPECT_EQ(invitation->id, c.entry.id);
    EXPECT_EQ(invitation->secret, c.entry.secret);
    EXPECT_EQ(invitation->host_id, host.info().device_id);
    // The typing side keeps both hints it was given, whereas the table trims its entry to the
    // first one's address.
    EXPECT_EQ(invitation->hints, hints);
  }
  // In turn: too short, too long, a letter, a space that is not in the middle, and nothing at all.
  for (const std::string typed : {"12345", "1234567", "12a456", "12 3456", ""}) {
    auto refused = code_invitation(host.info().device_id, typed, hints);
    ASSERT_FALSE(refused) << typed;
    EXPECT_EQ(refused.error().display(), "invalid pairing code: expected six digits");
  }
}

}  // namespace
}  // namespace vhb::pairing
