#pragma once
// Every answer to an offer holds a peer connection (some six stack threads
// and their buffers) for up to 30 s, and offers come from the network: the
// answers running at once are bounded per offering device and in all. An
// offer beyond the bound is dropped (a DEBUG event says so); the device's
// dialler tries again within its own limit.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "transport_webrtc/dial_retry.hpp"

namespace vhb::transport_webrtc {

inline constexpr std::size_t kMaxAnswersPerPeer = 16;
inline constexpr std::size_t kMaxAnswers = 64;

class AnswerSlots : public std::enable_shared_from_this<AnswerSlots> {
 public:
  // Held by one answer task; gives its place back when dropped.
  class Slot {
   public:
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

   private:
    friend class AnswerSlots;
    Slot(std::shared_ptr<AnswerSlots> owner, PublicKey peer) : owner_(std::move(owner)), peer_(peer) {}
    std::shared_ptr<AnswerSlots> owner_;
    PublicKey peer_{};
  };

  static std::shared_ptr<AnswerSlots> create() { return std::shared_ptr<AnswerSlots>(new AnswerSlots()); }

  // A place for one more answer to `peer`, or none (and the DEBUG event).
  std::optional<Slot> try_take(const PublicKey& peer);
  std::size_t running() const;
  std::size_t running_for(const PublicKey& peer) const;

 private:
  AnswerSlots() = default;
  void release(const PublicKey& peer);
  mutable std::mutex mutex_;
  std::map<PublicKey, std::size_t> per_peer_;
  std::size_t total_ = 0;
};

}  // namespace vhb::transport_webrtc
