#pragma once
// What the offers of peers may make this node hold at once. An offer is held
// for as long as its transfer runs (its manifest: tens of thousands of paths
// for a large folder), and a paired peer could otherwise open as many
// streams as it likes, each with an offer near the 16 MiB a message may
// have. Each offer is counted by its size as it came, before the rest of it
// is read: against the budget of its peer (one session) and the node's. Past
// either, the offer is refused with a reason the sender reads.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "identity/device_id.hpp"

namespace vhb::transfer {

// One peer may have one offer of the largest size a message may have in
// hand, or several smaller ones; the node three peers' worth.
inline constexpr std::size_t kOfferBudgetPerPeer = 16 * 1024 * 1024;
inline constexpr std::size_t kOfferBudgetPerNode = 3 * kOfferBudgetPerPeer;
// What the sender of a refused offer reads.
inline constexpr std::string_view kOfferBudgetRefusal =
    "too many large offers at once; offer it again when one of them has finished";

class OfferBudget : public std::enable_shared_from_this<OfferBudget> {
  struct Private {};

 public:
  static std::shared_ptr<OfferBudget> create(std::size_t per_peer = kOfferBudgetPerPeer,
                                             std::size_t per_node = kOfferBudgetPerNode);
  OfferBudget(Private, std::size_t per_peer, std::size_t per_node);

  // Bytes of one offer, given back when it is dropped.
  class Hold {
   public:
    Hold(Hold&& o) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class OfferBudget;
    Hold(std::shared_ptr<OfferBudget> owner, identity::DeviceId peer, std::size_t bytes)
        : owner_(std::move(owner)), peer_(peer), bytes_(bytes) {}
    std::shared_ptr<OfferBudget> owner_;
    identity::DeviceId peer_{};
    std::size_t bytes_ = 0;
  };

  // `bytes` more for `peer`, or none when that would pass its budget or the node's.
  std::optional<Hold> try_take(const identity::DeviceId& peer, std::size_t bytes);

  std::size_t held() const;
  std::size_t held_by(const identity::DeviceId& peer) const;

 private:
  void give_back(const identity::DeviceId& peer, std::size_t bytes);

  const std::size_t per_peer_;
  const std::size_t per_node_;
  mutable std::mutex mutex_;  // the node's streams may run on more than one thread in tests
  std::size_t held_ = 0;
  std::map<identity::DeviceId, std::size_t> by_peer_;  // every count >= 1
};

}  // namespace vhb::transfer
