#pragma once
// Which of two sessions of one device serves it. Two devices that dial each
// other at once each hold one session they initiated and one the peer
// initiated; both must keep the same one.
#include <cstdint>

#include "identity/device_id.hpp"

namespace vhb::connection {

enum class SessionChoice : std::uint8_t { KeepNew, KeepOld };

// When both or neither were initiated here, the newer replaces the older.
// Otherwise the session initiated by the device with the smaller id wins
// (ids compared as unsigned big-endian numbers).
SessionChoice choose_session(bool old_initiated_here, bool new_initiated_here, const identity::DeviceId& local,
                             const identity::DeviceId& peer);

}  // namespace vhb::connection
