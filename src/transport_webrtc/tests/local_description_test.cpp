#include "transport_webrtc/local_description.hpp"

#include "transport_webrtc/tests/memory_stack_fixture.hpp"

#include <boost/asio/io_context.hpp>

#include "testing/drive.hpp"
#include "testing/result_value.hpp"

namespace vhb::transport_webrtc {
namespace {

using namespace std::chrono_literals;

struct GatherTest : MemoryStackTest {
  transport::TransportResult<SessionDescription> gather(SessionDescription d) {
    return run(gather_local_description(*pair.a, std::move(d)));
  }
};

TEST_F(GatherTest, GivesTheDescriptionWithItsCandidates) {
  auto offer = testing::ok(run(pair.a->create_offer()));
  const auto start = clock.now();
  auto local = testing::ok(gather(offer));
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(local.type, SdpType::Offer);
  EXPECT_NE(local.sdp.find("a=candidate:"), std::string::npos);
}

TEST_F(GatherTest, GoesOnAfterTenSecondsWithWhatWasGathered) {
  pair.a->hold_gathering();
  const auto start = clock.now();
  auto local = testing::ok(gather(testing::ok(run(pair.a->create_offer()))));
  EXPECT_EQ(clock.now() - start, kGatheringLimit);
  EXPECT_EQ(local.sdp.find("a=candidate:"), std::string::npos) << "nothing gathered yet";
}

TEST_F(GatherTest, TheStacksRefusalCarriesItsText) {
  // An answer with no offer to answer is refused by the stack.
  auto answer = run(pair.a->create_answer());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no remote offer to answer");
  auto refused = run(pair.b->set_remote_description({SdpType::Offer, "hello"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not parse SDP");
}

}  // namespace
}  // namespace vhb::transport_webrtc
