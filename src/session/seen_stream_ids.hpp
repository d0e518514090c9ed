#pragma once
// The ids of the feature streams a peer has opened in one session, so that an
// opening replayed onto a new transport stream is turned away. Bounded: adding
// one id more than the capacity forgets the oldest.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "session/stream_keys.hpp"

namespace vhb::session {

inline constexpr std::size_t kMaxSeenStreamIds = 65536;

class SeenStreamIds {
 public:
  explicit SeenStreamIds(std::size_t capacity = kMaxSeenStreamIds);

  // Records `id`; false when it was recorded already (and still remembered).
  bool insert(const StreamId& id);
  std::size_t size() const;

 private:
  // Stream ids are the peer's choice: hashed under a key of this process, so
  // that a peer cannot pick ids that collide.
  struct KeyedHash {
    std::size_t operator()(const StreamId& id) const noexcept;
  };

  const std::size_t capacity_;
  // The session's stream acceptor checks and records ids on the network
  // thread alone: no lock.
  std::unordered_set<StreamId, KeyedHash> ids_;
  std::deque<StreamId> arrival_order_;
};

}  // namespace vhb::session
