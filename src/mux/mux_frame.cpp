#include "mux/mux_frame.hpp"

namespace vhb::mux {

void encode_mux_frame(std::vector<std::uint8_t>& out, const MuxFrame& f) {
  const auto len = static_cast<std::uint32_t>(f.payload.size());
  const std::uint8_t header[MUX_HEADER_LEN] = {
      static_cast<std::uint8_t>(f.type),         static_cast<std::uint8_t>(f.stream_id >> 24),
      static_cast<std::uint8_t>(f.stream_id >> 16), static_cast<std::uint8_t>(f.stream_id >> 8),
      static_cast<std::uint8_t>(f.stream_id),    static_cast<std::uint8_t>(len >> 24),
      static_cast<std::uint8_t>(len >> 16),      static_cast<std::uint8_t>(len >> 8),
      static_cast<std::uint8_t>(len)};
  out.insert(out.end(), header, header + MUX_HEADER_LEN);
  out.insert(out.end(), f.payload.begin(), f.payload.end());
}

}  // namespace vhb::mux
