/*
 * Takes the wall time in seconds straight from the runtime's clock.
 */
#include "identity/unix_time.hpp"

#include "rt/clock.hpp"

namespace vhb::identity {

std::uint64_t unix_time() { return rt::unix_time_s(); }

}  // namespace vhb::identity
