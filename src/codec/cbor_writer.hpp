#pragma once
// The canonical CBOR writer: definite lengths, shortest heads, no tags, and
// floating-point values in the shortest width that holds them exactly.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "codec/value.hpp"

namespace vhb::codec {

class CborWriter final : public ValueWriter {
 public:
  explicit CborWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  Format format() const override { return Format::cbor; }
  void uint(std::uint64_t v) override { head(0, v); }
  void sint(std::int64_t v) override;
  void real(double v) override;
  void boolean(bool v) override { out_.push_back(v ? 0xF5 : 0xF4); }
  void null() override { out_.push_back(0xF6); }
  void text(std::string_view s) override;
  void bytes(std::span<const std::uint8_t> b) override;
  void begin_array(std::size_t n) override { head(4, n); }
  void end_array() override {}
  void begin_map(std::size_t n) override { head(5, n); }
  void key(std::string_view k) override { text(k); }
  void end_map() override {}

  // A head of major type `major` with argument `v` in its shortest form.
  void head(std::uint8_t major, std::uint64_t v);
  // Appends bytes that already are CBOR.
  void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }

 private:
  std::vector<std::uint8_t>& out_;
};

// Turns `cbor`, an item whose last bytes are an empty byte string, into the
// head of the same item with a byte string of `size` bytes there: the string's
// bytes then follow the head wherever they already lie, uncopied. False (and
// `cbor` untouched) when it does not end in an empty byte string.
bool extend_trailing_bytes(std::vector<std::uint8_t>& cbor, std::uint64_t size);

// The map {key: bytes} written straight from `bytes`: the payload of the data
// messages that carry a file piece, copied once rather than into a record first.
std::vector<std::uint8_t> encode_bytes_map(std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace vhb::codec
