/*
 * Counts connections in two maps that must change together: one entry per permit, keyed by a
 * growing id, and a slot count per address. A ticket carries only its id and a share in the owner,
 * and its calls look the entry up again. Ids are not reused, so a ticket whose connection was
 * displaced finds nothing and its later release has no effect.
 */
#include "transport/address_admission.hpp"

#include <algorithm>

namespace vhb::transport {

AddressAdmission::Ticket::Ticket(Ticket&& o) noexcept : owner_(std::move(o.owner_)), id_(o.id_) {}

AddressAdmission::Ticket& AddressAdmission::Ticket::operator=(Ticket&& o) noexcept {
  if (this != &o) {
    // The permit held so far goes back first; once its id is overwritten, nothing could release
    // it.
    release();
    owner_ = std::move(o.owner_);
    id_ = o.id_;
  }
  return *this;
}

AddressAdmission::Ticket::~Ticket() { release(); }

void AddressAdmission::Ticket::release_slot() {
  if (owner_) owner_->release_slot_of(id_);
}

void AddressAdmission::Ticket::settle() {
  if (owner_) owner_->settle(id_);
}

void AddressAdmission::Ticket::release() {
  if (!owner_) return;
  owner_->release(id_);
  owner_.reset();
}

std::optional<boost::asio::ip::address> AddressAdmission::Ticket::address() const {
  if (!owner_) return std::nullopt;
  // The entry may be gone while the ticket lives, when its connection has given way.
  const auto it = owner_->held_.find(id_);
  return it == owner_->held_.end() ? std::nullopt : it->second.slot;
}

std::shared_ptr<AddressAdmission> AddressAdmission::create(std::size_t total, std::size_t per_address,
                                                           Options options) {
  return std::make_shared<AddressAdmission>(Private{}, total, per_address, options);
}

AddressAdmission::AddressAdmission(Private, std::size_t total, std::size_t per_address, Options options)
    : total_(total), per_address_(per_address), options_(options) {}

boost::asio::ip::address AddressAdmission::key_of(const boost::asio::ip::address& address) const {
  if (options_.fold_mapped_v4 && address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::map<std::uint64_t, AddressAdmission::Held>::iterator AddressAdmission::pick_displaced() {
  auto fallback = held_.end();
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (!it->second.give_way) continue;
    // Ids ascend with age, so the first match is the oldest. A connection without a slot counts as
    // not preferred.
    if (!preferred_ || !it->second.slot || !preferred_(*it->second.slot)) return it;
    if (fallback == held_.end()) fallback = it;
  }
  return fallback;
}

boost::system::result<AddressAdmission::Admitted, AddressAdmission::Refusal> AddressAdmission::admit(
    const std::optional<boost::asio::ip::address>& address, GiveWay give_way) {
  // With total 2 and per_address 1, let A hold id 1 and B id 2, both able to give way. Another
  // from A is refused as address_busy, although A could have made room; one from C displaces id 1
  // and becomes id 3.
  std::optional<boost::asio::ip::address> key;
  if (address) {
    key = key_of(*address);
    const auto it = pending_.find(*key);
    if ((it == pending_.end() ? 0 : it->second) >= per_address_) return Refusal::address_busy;
  }
  Admitted out;
  if (held_.size() >= total_) {
    auto displaced = pick_displaced();
    if (displaced == held_.end()) return Refusal::all_taken;
    // Moved out before release() erases the entry that owns it.
    out.displaced = std::move(displaced->second.give_way);
    const auto id = displaced->first;
    release(id);
    // The newcomer's own address may have been the one that gave way.
  }
  // Looked up afresh, since release() may have erased this address's count.
  if (key) ++pending_[*key];
  const std::uint64_t id = next_id_++;
  held_.emplace(id, Held{key, std::move(give_way)});
  out.ticket = Ticket(shared_from_this(), id);
  return out;
}

boost::system::result<AddressAdmission::Ticket, AddressAdmission::Refusal> AddressAdmission::try_admit(
    const boost::asio::ip::address& address) {
  auto admitted = admit(address, {});
  if (!admitted) return admitted.error();
  // Runs after the bookkeeping is complete, so the callback may drop its own ticket.
  if (admitted->displaced) admitted->displaced();
  return std::move(admitted->ticket);
}

std::size_t AddressAdmission::pending_from(const boost::asio::ip::address& address) const {
  const auto it = pending_.find(key_of(address));
  return it == pending_.end() ? 0 : it->second;
}

std::size_t AddressAdmission::may_give_way() const {
  return static_cast<std::size_t>(
      std::count_if(held_.begin(), held_.end(), [](const auto& kv) { return static_cast<bool>(kv.second.give_way); }));
}

bool AddressAdmission::has_entry(const boost::asio::ip::address& address) const {
  return pending_.contains(key_of(address));
}

void AddressAdmission::give_back_slot(const boost::asio::ip::address& address) {
  auto it = pending_.find(key_of(address));
  if (it == pending_.end()) return;
  // Erasing at zero keeps has_entry() true only for addresses that hold a slot, and keeps past
  // addresses from piling up.
  if (--it->second == 0) pending_.erase(it);
}

void AddressAdmission::release_slot_of(std::uint64_t id) {
  auto it = held_.find(id);
  if (it == held_.end()) return;
  it->second.give_way = nullptr;
  // The slot is cleared as it is taken, so a second call or the final release() cannot lower the
  // count twice.
  if (auto slot = std::exchange(it->second.slot, std::nullopt)) give_back_slot(*slot);
}

void AddressAdmission::settle(std::uint64_t id) {
  auto it = held_.find(id);
  if (it != held_.end()) it->second.give_way = nullptr;
}

void AddressAdmission::release(std::uint64_t id) {
  auto it = held_.find(id);
  if (it == held_.end()) return;
  if (it->second.slot) give_back_slot(*it->second.slot);
  held_.erase(it);
}

const char* refusal_text(AddressAdmission::Refusal refusal) {
  switch (refusal) {
    case AddressAdmission::Refusal::address_busy: return "too many pending connections from this address";
    case AddressAdmission::Refusal::all_taken: return "too many pending connections";
  }
  return "refused";
}

}  // namespace vhb::transport
