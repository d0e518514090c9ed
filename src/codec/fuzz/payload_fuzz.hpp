#pragma once
// One payload reader under the fuzzer: it refuses or accepts without
// crashing, and what it accepts writes back to bytes that read as the same
// value and write again identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec/api.hpp"

namespace vhb::codec::fuzz {

template <class T, class Read>
int read_payload_bytes(const std::uint8_t* data, std::size_t size, Read read) {
  auto value = read(std::span<const std::uint8_t>(data, size));
  if (!value) return 0;
  const auto bytes = to_cbor(*value);
  auto again = read(std::span<const std::uint8_t>(bytes));
  if (!again || !(*again == *value) || to_cbor(*again) != bytes) std::abort();
  return 0;
}

template <class T>
int read_record_bytes(const std::uint8_t* data, std::size_t size) {
  return read_payload_bytes<T>(data, size, [](std::span<const std::uint8_t> in) { return from_cbor<T>(in); });
}

}  // namespace vhb::codec::fuzz
