/*
 * Counts the bytes held per peer and in total against two limits, under one mutex. A successful
 * take yields a Hold, whose destructor gives the bytes back.
 */
#include "transfer/offer_budget.hpp"

namespace vhb::transfer {

std::shared_ptr<OfferBudget> OfferBudget::create(std::size_t per_peer, std::size_t per_node) {
  return std::make_shared<OfferBudget>(Private{}, per_peer, per_node);
}

OfferBudget::OfferBudget(Private, std::size_t per_peer, std::size_t per_node)
    : per_peer_(per_peer), per_node_(per_node) {}

// Moving empties the source's owner, so only the new hold gives the bytes back.
OfferBudget::Hold::Hold(Hold&& o) noexcept : owner_(std::move(o.owner_)), peer_(o.peer_), bytes_(o.bytes_) {}

OfferBudget::Hold::~Hold() {
  if (owner_) owner_->give_back(peer_, bytes_);
}

std::optional<OfferBudget::Hold> OfferBudget::try_take(const identity::DeviceId& peer, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto it = by_peer_.find(peer);
  const std::size_t peer_held = it == by_peer_.end() ? 0 : it->second;
  // Held amounts stay within their limits, so these subtractions cannot wrap, as adding a huge
  // `bytes` could. With a limit of 100 and 60 held, 40 passes and 41 is refused.
  if (bytes > per_peer_ - peer_held || bytes > per_node_ - held_) return std::nullopt;
  held_ += bytes;
  if (bytes != 0) by_peer_[peer] = peer_held + bytes;
  return Hold(shared_from_this(), peer, bytes);
}

void OfferBudget::give_back(const identity::DeviceId& peer, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= bytes;
  auto it = by_peer_.find(peer);
  if (it == by_peer_.end()) return;
  it->second -= bytes;
  // Keeps the map to peers holding bytes now.
  if (it->second == 0) by_peer_.erase(it);
}

std::size_t OfferBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t OfferBudget::held_by(const identity::DeviceId& peer) const {
  std::lock_guard lock(mutex_);
  auto it = by_peer_.find(peer);
  return it == by_peer_.end() ? 0 : it->second;
}

}  // namespace vhb::transfer
