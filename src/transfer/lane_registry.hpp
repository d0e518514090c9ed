#pragma once
// Where extra lanes of an incoming transfer find it. Each extra lane reaches
// the node as a stream of its own, served by the dispatcher's task for that
// stream; the running transfer registers a queue under (peer, transfer id)
// before it grants lanes, and the dispatcher places each arriving lane in it.
#include <cstdint>
#include <optional>
#include <string>

#include "identity/device_id.hpp"
#include "rt/mpsc.hpp"
#include "session/session_stream.hpp"

namespace vhb::transfer {

struct LaneKey {
  identity::DeviceId peer{};
  std::string transfer_id{};
  bool operator==(const LaneKey&) const = default;
};

struct ExtraLane {
  session::SessionStreamReader reader;
  session::SessionStreamWriter writer;
  std::uint8_t lane = 0;
};

// Held by the transfer; while it lives the key is registered. Dropping it
// unregisters the key and closes every lane still waiting in the queue.
class LaneRegistration {
 public:
  LaneRegistration(LaneKey key, rt::Receiver<ExtraLane> lanes);
  LaneRegistration(LaneRegistration&&) noexcept = default;
  LaneRegistration& operator=(LaneRegistration&& o) noexcept;
  LaneRegistration(const LaneRegistration&) = delete;
  LaneRegistration& operator=(const LaneRegistration&) = delete;
  ~LaneRegistration();

  const LaneKey& key() const { return key_; }
  rt::Receiver<ExtraLane>& lanes() { return lanes_; }

 private:
  void release();
  LaneKey key_;
  rt::Receiver<ExtraLane> lanes_;
};

// None when the key is registered already (that registration is untouched).
std::optional<LaneRegistration> register_lane_queue(LaneKey key, std::size_t capacity);

// None when the lane was queued for the running transfer; the lane itself
// when no transfer of that key is registered, its queue is full or gone.
// Never waits.
std::optional<ExtraLane> deliver_extra_lane(const identity::DeviceId& peer, const std::string& transfer_id,
                                            ExtraLane lane);

// Removes the key; a registration's drop does this.
void unregister_lane_queue(const LaneKey& key);

}  // namespace vhb::transfer
