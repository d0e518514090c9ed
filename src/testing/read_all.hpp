#pragma once
// Reading a byte stream to its end in a test.
#include <cstdint>
#include <vector>

#include "rt/byte_stream.hpp"

namespace vhb::testing {

// Every byte until the end of the stream (or the first failed read).
rt::Task<std::vector<std::uint8_t>> read_all(rt::AsyncReader& r);

}  // namespace vhb::testing
