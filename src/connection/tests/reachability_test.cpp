// What the manager remembers of devices it could not reach: the advice for a
// new connect after each kind of failure, and how long it holds.
#include <gtest/gtest.h>

#include "connection/connection_manager.hpp"
#include "connection/reachability.hpp"
#include "identity/tests/device_ids.hpp"

namespace vhb::connection {
namespace {

using std::chrono::seconds;

identity::DeviceId id_of(std::uint8_t n) { return testing::numbered_device_id(n); }

const ConnectionError& unreachable() {
  static const ConnectionError e = ConnectionError::unreachable(id_of(1), {});
  return e;
}

TEST(Reachability, AdviceAfterEachKindOfFailure) {
  const rt::Instant t0{seconds(1000)};
  const auto refused = ConnectionError::session(
      session::SessionError::peer_error(protocol::ErrorCode::Unauthorized, session::kNotTrustedMessage));
  struct Case {
    const char* name;
    std::optional<ConnectionError> failure;  // none: said goodbye
    bool answered_now;
    bool one_pass;
  };
  const Case cases[] = {
      {"nothing answered", unreachable(), true, false},
      {"said goodbye", std::nullopt, false, true},
      {"refused us", refused, false, false},
      {"cut short", ConnectionError::transport(transport::TransportError::timed_out(seconds(90))), false, false},
      {"no address", ConnectionError::no_address(id_of(1)), false, false},
  };
  for (const auto& c : cases) {
    Reachability r;
    if (c.failure) {
      r.run_failed(id_of(1), *c.failure, t0);
    } else {
      r.said_goodbye(id_of(1), t0);
    }
    const auto advice = r.advise(id_of(1), std::nullopt, t0 + seconds(1));
    EXPECT_EQ(advice.answer_now.has_value(), c.answered_now) << c.name;
    if (advice.answer_now) EXPECT_EQ(advice.answer_now->display(), c.failure->display()) << c.name;
    EXPECT_EQ(advice.one_pass, c.one_pass) << c.name;
    EXPECT_FALSE(r.advise(id_of(2), std::nullopt, t0).answer_now) << c.name;  // another device
  }
}

TEST(Reachability, RecallEndsInOnePassUntilTheDeviceIsHeardFrom) {
  const rt::Instant t0{seconds(1000)};
  Reachability r;
  r.run_failed(id_of(1), unreachable(), t0);
  EXPECT_TRUE(r.advise(id_of(1), std::nullopt, t0 + kUnreachableRecall - seconds(1)).answer_now);
  const auto later = r.advise(id_of(1), std::nullopt, t0 + kUnreachableRecall);
  EXPECT_FALSE(later.answer_now);
  EXPECT_TRUE(later.one_pass);
  // A sighting from before the failure is no news; one after it is.
  EXPECT_TRUE(r.advise(id_of(1), t0 - seconds(3), t0 + seconds(1)).answer_now);
  const auto seen = r.advise(id_of(1), t0 + seconds(2), t0 + seconds(3));
  EXPECT_FALSE(seen.answer_now);
  EXPECT_FALSE(seen.one_pass);
  EXPECT_FALSE(r.advise(id_of(1), std::nullopt, t0 + seconds(4)).answer_now);  // forgotten
  // So is any session.
  r.run_failed(id_of(1), unreachable(), t0);
  r.session_up(id_of(1));
  EXPECT_FALSE(r.advise(id_of(1), std::nullopt, t0 + seconds(1)).one_pass);
}

}  // namespace
}  // namespace vhb::connection
