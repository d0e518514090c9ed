#include "transport/address_admission.hpp"

namespace vhb::transport {

namespace {

boost::asio::ip::address admission_key(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

AddressAdmission::Ticket& AddressAdmission::Ticket::operator=(Ticket&& o) noexcept {
  if (this != &o) {
    release_slot();
    owner_ = std::move(o.owner_);
    address_ = std::move(o.address_);
    o.address_.reset();
    permit_ = std::move(o.permit_);
  }
  return *this;
}

AddressAdmission::Ticket::~Ticket() { release_slot(); }

void AddressAdmission::Ticket::release_slot() {
  if (owner_ && address_) owner_->give_back_slot(*address_);
  address_.reset();
}

void AddressAdmission::Ticket::release() {
  release_slot();
  permit_.release();
}

std::shared_ptr<AddressAdmission> AddressAdmission::create(std::size_t total, std::size_t per_address) {
  return std::make_shared<AddressAdmission>(Private{}, total, per_address);
}

AddressAdmission::AddressAdmission(Private, std::size_t total, std::size_t per_address)
    : permits_(total), per_address_(per_address) {}

boost::system::result<AddressAdmission::Ticket, AddressAdmission::Refusal> AddressAdmission::try_admit(
    const boost::asio::ip::address& address) {
  const auto key = admission_key(address);
  auto& count = pending_[key];
  if (count >= per_address_) return Refusal::address_busy;
  ++count;
  auto permit = permits_.try_acquire();
  if (!permit) {
    give_back_slot(key);
    return Refusal::all_taken;
  }
  return Ticket(shared_from_this(), key, std::move(*permit));
}

std::size_t AddressAdmission::pending_from(const boost::asio::ip::address& address) const {
  const auto it = pending_.find(admission_key(address));
  return it == pending_.end() ? 0 : it->second;
}

void AddressAdmission::give_back_slot(const boost::asio::ip::address& address) {
  auto it = pending_.find(address);
  if (it == pending_.end()) return;
  if (--it->second == 0) pending_.erase(it);
}

const char* refusal_text(AddressAdmission::Refusal refusal) {
  switch (refusal) {
    case AddressAdmission::Refusal::address_busy: return "too many pending connections from this address";
    case AddressAdmission::Refusal::all_taken: return "too many pending connections";
  }
  return "refused";
}

}  // namespace vhb::transport
