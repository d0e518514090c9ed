#include "transfer/lane_registry.hpp"

#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vhb::transfer {

namespace {

struct LaneKeyHash {
  std::size_t operator()(const LaneKey& k) const {
    const std::string_view peer(reinterpret_cast<const char*>(k.peer.bytes.data()), k.peer.bytes.size());
    return std::hash<std::string_view>{}(peer) ^ (std::hash<std::string>{}(k.transfer_id) * 31);
  }
};

// One table for the whole process, whose io_contexts (a process may run
// several nodes, each on a thread of its own) register and look up lanes.
struct Registry {
  std::mutex mutex;
  std::unordered_map<LaneKey, rt::Sender<ExtraLane>, LaneKeyHash> queues;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

LaneRegistration::LaneRegistration(LaneKey key, rt::Receiver<ExtraLane> lanes)
    : key_(std::move(key)), lanes_(std::move(lanes)) {}

LaneRegistration& LaneRegistration::operator=(LaneRegistration&& o) noexcept {
  if (this != &o) {
    release();
    key_ = std::move(o.key_);
    lanes_ = std::move(o.lanes_);
  }
  return *this;
}

LaneRegistration::~LaneRegistration() { release(); }

void LaneRegistration::release() {
  if (!lanes_.valid()) return;  // moved from
  unregister_lane_queue(key_);
  // Lanes still waiting are dropped here: their streams close without a reply.
  lanes_.close();
  for (;;) {
    auto lane = lanes_.take();
    if (!lane) break;
  }
  lanes_ = rt::Receiver<ExtraLane>();
}

std::optional<LaneRegistration> register_lane_queue(LaneKey key, std::size_t capacity) {
  auto [sender, receiver] = rt::channel<ExtraLane>(capacity == 0 ? 1 : capacity);
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.queues.contains(key)) return std::nullopt;
    r.queues.emplace(key, std::move(sender));
  }
  return std::optional<LaneRegistration>(std::in_place, std::move(key), std::move(receiver));
}

std::optional<ExtraLane> deliver_extra_lane(const identity::DeviceId& peer, const std::string& transfer_id,
                                            ExtraLane lane) {
  std::optional<rt::Sender<ExtraLane>> queue;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(LaneKey{peer, transfer_id});
    if (it == r.queues.end()) return lane;
    queue.emplace(it->second);
  }
  auto placed = queue->offer(std::move(lane));
  if (placed) return std::nullopt;
  return lane;  // untouched by a refused offer
}

void unregister_lane_queue(const LaneKey& key) {
  std::optional<rt::Sender<ExtraLane>> dropped;  // released outside the lock
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.queues.find(key);
  if (it == r.queues.end()) return;
  dropped.emplace(std::move(it->second));
  r.queues.erase(it);
}

}  // namespace vhb::transfer
