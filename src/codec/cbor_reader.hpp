#pragma once
// A CBOR reader over a complete byte string. It accepts what RFC 8949 allows
// (indefinite lengths, tags, any head width), skips tags except the bignum
// tags 2 and 3 in front of a byte string, stops at a nesting limit, and never
// looks past the first complete item.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/value.hpp"

namespace vhb::codec {

struct CborLimits {
  std::size_t max_depth = 256;      // maps and arrays entered, the top item counting as one
  std::size_t max_key_size = 4096;  // the scratch area that record keys are read into
};

class CborReader final : public ValueReader {
 public:
  explicit CborReader(std::span<const std::uint8_t> input, CborLimits limits = {});

  Format format() const override { return Format::cbor; }
  Result<Item> next() override;
  Result<bool> has_next() override;
  Result<void> skip() override;
  Mark mark() const override;
  void reset(const Mark& m) override;
  Error negative_for_unsigned(const Item& item, std::string_view expected) const override;
  Error wrong_type(const Item& item, Expect what, std::string_view detail = {}) const override;
  std::size_t max_key_size() const override { return limits_.max_key_size; }

  // How many bytes the items read so far took.
  std::size_t offset() const { return pos_; }

 private:
  struct Frame {
    bool definite;
    std::uint64_t remaining;  // items left (a map entry is two items)
  };
  Result<std::uint8_t> byte();
  Result<std::uint64_t> argument(std::uint8_t info);
  Result<void> read_string(std::uint8_t major, std::uint8_t info, Item& item);
  Result<Item> bignum(bool negative);
  Result<Item> container(bool is_map, std::uint8_t info);
  Result<void> skip_chunks(std::uint8_t major);
  Error syntax() const;
  Error eof() const;

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  CborLimits limits_;
  std::vector<Frame> frames_;
  std::string scratch_;  // indefinite strings are joined here
};

}  // namespace vhb::codec
