#include "transport/address_admission.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vhb::transport {
namespace {

namespace ip = boost::asio::ip;
using AdmissionRefusal = AddressAdmission::Refusal;

TEST(AddressAdmission, CapsEachAddressAndTheWholeListener) {
  auto admission = AddressAdmission::create(5, 2);
  const auto a = ip::make_address("192.0.2.1");
  const auto a_mapped = ip::make_address("::ffff:192.0.2.1");
  const auto b = ip::make_address("2001:db8::1");
  const auto c = ip::make_address("192.0.2.3");
  std::vector<AddressAdmission::Ticket> held;
  struct Step {
    ip::address from;
    std::optional<AdmissionRefusal> refusal;
  };
  const std::vector<Step> steps = {
      {a, {}}, {a_mapped, {}}, {a, AdmissionRefusal::address_busy},  // the mapped form is the same peer
      {b, {}}, {b, {}},        {b, AdmissionRefusal::address_busy},
      {c, {}}, {c, AdmissionRefusal::all_taken},                      // five permits in all
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto t = admission->try_admit(steps[i].from);
    if (steps[i].refusal) {
      ASSERT_FALSE(t) << i;
      EXPECT_EQ(t.error(), *steps[i].refusal) << i;
    } else {
      ASSERT_TRUE(t) << i;
      held.push_back(std::move(*t));
    }
  }
  EXPECT_EQ(admission->pending_from(a), 2u);
  EXPECT_EQ(admission->pending_from(c), 1u) << "a refusal for want of permits leaves the address's count alone";
  EXPECT_EQ(admission->available(), 0u);

  // The slot goes back first, then the permit.
  held[0].release_slot();
  EXPECT_EQ(admission->pending_from(a_mapped), 1u);
  auto again = admission->try_admit(a);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), AdmissionRefusal::all_taken);
  held[0].release();
  held[0].release();  // once only
  EXPECT_EQ(admission->available(), 1u);
  EXPECT_TRUE(admission->try_admit(a));  // destroyed at once: everything back
  held.clear();
  EXPECT_EQ(admission->available(), 5u);
  EXPECT_EQ(admission->pending_from(a) + admission->pending_from(b) + admission->pending_from(c), 0u);
  EXPECT_STREQ(refusal_text(AdmissionRefusal::address_busy), "too many pending connections from this address");
  EXPECT_STREQ(refusal_text(AdmissionRefusal::all_taken), "too many pending connections");
}

}  // namespace
}  // namespace vhb::transport
