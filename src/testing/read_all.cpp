/*
 * Gathers a stream by awaiting one read after another; a failed read and an empty one both return
 * what arrived.
 */
#include "testing/read_all.hpp"

namespace vhb::testing {

rt::Task<std::vector<std::uint8_t>> read_all(rt::AsyncReader& r) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(70000);
  for (;;) {
    auto n = co_await r.read_some(buf);
    if (!n || *n == 0) co_return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

}  // namespace vhb::testing
