#include "rt/byte_stream.hpp"

#include <boost/asio/error.hpp>

namespace vhb::rt {

Task<IoResult<void>> read_exact(AsyncReader& r, std::span<std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = co_await r.read_some(buf);
    if (!n) co_return n.error();
    if (*n == 0) co_return boost::system::error_code(boost::asio::error::eof);
    buf = buf.subspan(*n);
  }
  co_return IoResult<void>();
}

Task<IoResult<void>> write_all(AsyncWriter& w, std::span<const std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = co_await w.write_some(buf);
    if (!n) co_return n.error();
    if (*n == 0) co_return boost::system::error_code(boost::asio::error::broken_pipe);
    buf = buf.subspan(*n);
  }
  co_return IoResult<void>();
}

}  // namespace vhb::rt
