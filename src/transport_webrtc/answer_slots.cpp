#include "transport_webrtc/answer_slots.hpp"

#include "codec/text.hpp"
#include "log/log.hpp"

namespace vhb::transport_webrtc {

AnswerSlots::Slot::~Slot() {
  if (owner_) owner_->release(peer_);
}

AnswerSlots::Slot& AnswerSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->release(peer_);
    owner_ = std::move(other.owner_);
    peer_ = other.peer_;
  }
  return *this;
}

std::optional<AnswerSlots::Slot> AnswerSlots::try_take(const PublicKey& peer) {
  std::size_t for_peer = 0;
  std::size_t total = 0;
  {
    std::lock_guard lock(mutex_);
    auto& n = per_peer_[peer];
    if (n < kMaxAnswersPerPeer && total_ < kMaxAnswers) {
      ++n;
      ++total_;
      return Slot(shared_from_this(), peer);
    }
    for_peer = n;
    total = total_;
    if (n == 0) per_peer_.erase(peer);
  }
  VHB_LOG_DEBUG(kLogTarget, "webrtc offer dropped: too many answers running",
                log::field("peer", codec::lower_hex(peer)), log::field("answers_for_peer", for_peer),
                log::field("answers", total));
  return std::nullopt;
}

std::size_t AnswerSlots::running() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t AnswerSlots::running_for(const PublicKey& peer) const {
  std::lock_guard lock(mutex_);
  auto it = per_peer_.find(peer);
  return it == per_peer_.end() ? 0 : it->second;
}

void AnswerSlots::release(const PublicKey& peer) {
  std::lock_guard lock(mutex_);
  auto it = per_peer_.find(peer);
  if (it == per_peer_.end()) return;
  if (--it->second == 0) per_peer_.erase(it);
  --total_;
}

}  // namespace vhb::transport_webrtc
