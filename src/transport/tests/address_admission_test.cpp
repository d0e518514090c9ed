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
      {a, {}},
      {a_mapped, {}},
      {a, AdmissionRefusal::address_busy},  // the mapped form is the same peer
      {b, {}},
      {b, {}},
      {b, AdmissionRefusal::address_busy},
      {c, {}},
      {c, AdmissionRefusal::all_taken},  // five permits in all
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

TEST(AddressAdmission, WithEveryPermitTakenTheOldestThatMayGiveWayDoes) {
  auto admission = AddressAdmission::create(4, 2);
  const auto a = ip::make_address("192.0.2.1");
  const auto b = ip::make_address("192.0.2.2");
  const auto c = ip::make_address("192.0.2.3");
  const auto trusted = ip::make_address("192.0.2.9");
  std::vector<int> gave_way;
  auto admit = [&](const ip::address& from, int tag) {
    auto r = admission->admit(from, [&gave_way, tag] { gave_way.push_back(tag); });
    if (r && r->displaced) r->displaced();
    return r;
  };
  std::vector<AddressAdmission::Ticket> held;
  for (const auto& [from, tag] : std::vector<std::pair<ip::address, int>>{{trusted, 0}, {a, 1}, {a, 2}, {b, 3}}) {
    auto r = admit(from, tag);
    ASSERT_TRUE(r) << tag;
    EXPECT_FALSE(r->displaced) << tag;
    held.push_back(std::move(r->ticket));
  }
  admission->prefer([&](const ip::address& from) { return from == trusted; });
  // An address at its cap is refused before anybody gives way for it.
  auto busy = admit(a, 9);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), AdmissionRefusal::address_busy);
  EXPECT_TRUE(gave_way.empty());
  // The oldest that is not preferred gives way; its permit and slot are the newcomer's.
  held[1].settle();  // no longer gives way
  auto first = admit(c, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(gave_way, (std::vector<int>{2}));
  EXPECT_EQ(admission->pending_from(a), 1u);
  EXPECT_EQ(admission->available(), 0u);
  EXPECT_FALSE(held[2].address()) << "it is no longer counted";
  held[2].release();  // its own end later gives nothing back twice
  EXPECT_EQ(admission->available(), 0u);
  // Then the next oldest, b; the preferred one only when nobody else can.
  auto second = admit(c, 5);
  ASSERT_TRUE(second);
  EXPECT_EQ(gave_way, (std::vector<int>{2, 3}));
  first->ticket.release_slot();  // past its preface: it stays
  second->ticket.release_slot();
  auto third = admit(b, 6);
  ASSERT_TRUE(third);
  EXPECT_EQ(gave_way, (std::vector<int>{2, 3, 0}));
  EXPECT_EQ(admission->may_give_way(), 1u);
  // Nobody left who may give way: refused.
  third->ticket.settle();
  auto refused = admit(c, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AdmissionRefusal::all_taken);
  EXPECT_EQ(admission->pending_from(c), 0u);
}

}  // namespace
}  // namespace vhb::transport
