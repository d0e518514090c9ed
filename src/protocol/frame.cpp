/*
 * Reads and writes frames, each a two-byte big-endian length followed by that many body bytes.
 * Both directions loop over partial transfers and retry interrupted calls.
 */
#include "protocol/frame.hpp"

#include <boost/asio/error.hpp>

namespace vhb::protocol {

namespace {

bool interrupted(const boost::system::error_code& ec) { return ec == boost::asio::error::interrupted; }

// Fills `buf`; gives how many bytes arrived before the stream ended.
rt::Task<ProtocolResult<std::size_t>> fill(rt::AsyncReader& r, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = co_await r.read_some(buf.subspan(got));
    if (!n) {
      if (interrupted(n.error())) continue;
      co_return ProtocolError::io(n.error());
    }
    // Zero bytes means the stream ended; the caller compares the count with what it asked for.
    if (*n == 0) break;
    got += *n;
  }
  co_return got;
}

}  // namespace

rt::Task<ProtocolResult<std::optional<std::vector<std::uint8_t>>>> read_frame(rt::AsyncReader& r) {
  std::uint8_t header[2];
  auto got = co_await fill(r, header);
  if (!got) co_return got.error();
  // An end before any header byte falls between frames, so it gives an empty optional, not an
  // error.
  if (*got == 0) co_return std::optional<std::vector<std::uint8_t>>();
  if (*got == 1) co_return ProtocolError::io(boost::asio::error::eof, "frame header truncated");
  // Bytes 0x01 0x2C give 256 + 44 = 300. Two bytes cap the allocation below at 65535.
  const std::size_t length = (std::size_t{header[0]} << 8) | header[1];
  std::vector<std::uint8_t> body(length);
  // A frame of length 0 is an empty vector inside the optional, distinct from the end of the
  // stream.
  if (length == 0) co_return std::optional(std::move(body));
  auto filled = co_await fill(r, body);
  if (!filled) co_return filled.error();
  if (*filled < length) co_return ProtocolError::io(boost::asio::error::eof, "early eof");
  co_return std::optional(std::move(body));
}

std::vector<std::uint8_t> frame_bytes(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  out.reserve(body.size() + 2);
  out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

rt::Task<ProtocolResult<void>> write_frame(rt::AsyncWriter& w, std::span<const std::uint8_t> body) {
  // Checked before frame_bytes, whose header keeps only the low 16 bits of the size.
  if (body.size() > kMaxFrameBody) co_return ProtocolError::frame_too_large(body.size());
  const auto buf = frame_bytes(body);
  std::span<const std::uint8_t> rest(buf);
  while (!rest.empty()) {
    auto n = co_await w.write_some(rest);
    if (!n) {
      if (interrupted(n.error())) continue;
      co_return ProtocolError::io(n.error());
    }
    // With no progress `rest` would never shrink, so zero bytes written is an error.
    if (*n == 0) co_return ProtocolError::io(boost::asio::error::broken_pipe, "failed to write whole buffer");
    rest = rest.subspan(*n);
  }
  co_return ProtocolResult<void>();
}

}  // namespace vhb::protocol
