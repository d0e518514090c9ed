#pragma once
#include <cstdint>

namespace vhb::identity {

// Whole seconds since 1970-01-01 00:00 UTC by the current clock's wall time
// (the test clock's in tests); 0 when the clock reads a time before 1970.
std::uint64_t unix_time();

}  // namespace vhb::identity
