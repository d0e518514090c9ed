#pragma once
// The asking side of find_device and lock_screen on a stream already open:
// one request, its one answer, then the orderly close.
#include "agent/road.hpp"
#include "feature/find_lock_records.hpp"
#include "feature/location.hpp"

namespace vhb::agent {

// The answer counts once it has come: locating can take the other device a
// while, and a failed close afterwards changes nothing.
rt::Task<RoadResult<feature::DeviceLocation>> request_find(session::SessionStream& stream,
                                                           feature::FindRequest request);
// Here the close belongs to the exchange, as on every road.
rt::Task<RoadResult<feature::LockDone>> request_screen_lock(session::SessionStream& stream);

}  // namespace vhb::agent
