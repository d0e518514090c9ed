/*
 * Appends CBOR items to a caller's byte vector. Integers, strings and containers all start with a
 * head, and a string's payload follows its head. Closing a container writes nothing, so the count
 * given when it was opened must match what is then written. The two free functions build on the
 * same writer to frame a large byte string cheaply.
 */
#include "codec/cbor_writer.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace vhb::codec {

// Arguments below 24 sit in the head byte itself; above that, 24 to 27 announce 1, 2, 4 or 8
// big-endian bytes. head(2, 500) gives 59 01 F4.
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

bool extend_trailing_bytes(std::vector<std::uint8_t>& cbor, std::uint64_t size) {
  constexpr std::uint8_t kEmptyBytes = 0x40;
  if (cbor.empty() || cbor.back() != kEmptyBytes) return false;
  cbor.pop_back();
  // Enclosing heads count items, not bytes, so they stay right when this one grows: size 300 turns
  // 40 into 59 01 2C.
  CborWriter(cbor).head(2, size);
  return true;
}

std::vector<std::uint8_t> encode_bytes_map(std::string_view key, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  // The 16 covers the heads: one byte for the map, at most nine for the byte string and five for a
  // key under 4 GiB.
  out.reserve(bytes.size() + key.size() + 16);
  CborWriter writer(out);
  writer.begin_map(1);
  writer.key(key);
  writer.bytes(bytes);
  writer.end_map();
  return out;
}

void CborWriter::sint(std::int64_t v) {
  if (v >= 0) {
    head(0, static_cast<std::uint64_t>(v));
  } else {
    // Major type 1 carries -1 - v, so -500 travels as 499. Adding 1 before negating keeps the
    // smallest int64 from overflowing.
    head(1, static_cast<std::uint64_t>(-(v + 1)));
  }
}

namespace {

// The half-precision bits of `v` when a half holds it exactly. Finite values
// only; NaN and the infinities are handled by the caller.
std::optional<std::uint16_t> exact_half(double v) {
  const std::uint16_t sign = std::signbit(v) ? 0x8000 : 0;
  const double a = std::fabs(v);
  // Returning the sign alone keeps -0.0 distinct from 0.0, as 0x8000.
  if (a == 0) return sign;
  if (a < 0x1p-14) {
    // Subnormal halves are the multiples of 2^-24 below 2^-14.
    const double k = a * 0x1p24;
    // Scaling by a power of two is exact, so a fraction here means bits a half would lose. k stays
    // below 1024 and fits the ten fraction bits.
    if (k != std::floor(k)) return std::nullopt;
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(k));
  }
  if (a > 65504.0) return std::nullopt;
  int exp = 0;
  const double m = std::frexp(a, &exp);  // a = m * 2^exp, m in [0.5, 1)
  const double frac = (m * 2 - 1) * 1024;
  if (frac != std::floor(frac)) return std::nullopt;
  // For 1.5, frexp gives m = 0.75 and exp = 1, so frac is 512, the biased exponent 15 and the
  // result 0x3E00.
  return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>((exp - 1 + 15) << 10) |
                                    static_cast<std::uint16_t>(frac));
}

}  // namespace

void CborWriter::real(double v) {
  // The shortest of half, single and double that holds the value exactly, so
  // that one value always has one encoding; every NaN is the one quiet half NaN.
  if (std::isnan(v)) {
    out_.insert(out_.end(), {0xF9, 0x7E, 0x00});
    return;
  }
  if (std::isinf(v)) {
    out_.insert(out_.end(), {0xF9, static_cast<std::uint8_t>(v < 0 ? 0xFC : 0x7C), 0x00});
    return;
  }
  if (const auto half = exact_half(v)) {
    out_.push_back(0xF9);
    out_.push_back(static_cast<std::uint8_t>(*half >> 8));
    out_.push_back(static_cast<std::uint8_t>(*half));
    return;
  }
  // The round trip shows whether narrowing lost anything: 100000.0 is too big for a half but
  // survives as FA 47 C3 50 00, while 0.1 does not and takes the double form.
  const auto single = static_cast<float>(v);
  if (static_cast<double>(single) == v) {
    out_.push_back(0xFA);
    const auto bits = std::bit_cast<std::uint32_t>(single);
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(bits >> s));
    return;
  }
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
