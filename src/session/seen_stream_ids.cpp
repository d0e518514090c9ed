#include "session/seen_stream_ids.hpp"

#include <cstring>

#include "crypto/blake3.hpp"
#include "crypto/random.hpp"

namespace vhb::session {

namespace {

const std::array<std::uint8_t, crypto::blake3_key_size>& process_hash_key() {
  static const auto key = crypto::random_array<crypto::blake3_key_size>();
  return key;
}

}  // namespace

std::size_t SeenStreamIds::KeyedHash::operator()(const StreamId& id) const noexcept {
  std::array<std::uint8_t, sizeof(std::size_t)> out{};
  crypto::blake3_keyed_hash(process_hash_key(), id, out);
  std::size_t h = 0;
  std::memcpy(&h, out.data(), sizeof h);
  return h;
}

// No room is reserved up front: most sessions see a handful of streams, and
// every session would otherwise pay for a table of a thousand buckets.
SeenStreamIds::SeenStreamIds(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

bool SeenStreamIds::insert(const StreamId& id) {
  if (!ids_.insert(id).second) return false;
  arrival_order_.push_back(id);
  if (arrival_order_.size() > capacity_) {
    ids_.erase(arrival_order_.front());
    arrival_order_.pop_front();
  }
  return true;
}

std::size_t SeenStreamIds::size() const { return ids_.size(); }

}  // namespace vhb::session
