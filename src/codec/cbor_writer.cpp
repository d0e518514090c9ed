#include "codec/cbor_writer.hpp"

#include <bit>
#include <cstring>

namespace vhb::codec {

void CborWriter::head(std::uint8_t major, std::uint64_t v) {
  const std::uint8_t m = static_cast<std::uint8_t>(major << 5);
  if (v < 24) {
    out_.push_back(static_cast<std::uint8_t>(m | v));
  } else if (v <= 0xFF) {
    out_.push_back(m | 24);
    out_.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFF) {
    out_.push_back(m | 25);
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFFFFFF) {
    out_.push_back(m | 26);
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
  } else {
    out_.push_back(m | 27);
    for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
  }
}

void CborWriter::sint(std::int64_t v) {
  if (v >= 0) {
    head(0, static_cast<std::uint64_t>(v));
  } else {
    head(1, static_cast<std::uint64_t>(-(v + 1)));
  }
}

void CborWriter::real(double v) {
  // Not used by the records of this system; written as a double for completeness.
  out_.push_back(0xFB);
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(bits >> s));
}

void CborWriter::text(std::string_view s) {
  head(3, s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

void CborWriter::bytes(std::span<const std::uint8_t> b) {
  head(2, b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

}  // namespace vhb::codec
