#pragma once
// Bytes as a record member written as base64 text in the standard alphabet
// with "=" padding (image data for clients that show it as it comes), rather
// than as an array of numbers.
#include <cstdint>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::codec {

struct PaddedBase64Codec {
  static void write(ValueWriter& w, const std::vector<std::uint8_t>& v);
  // Strict: the one text that the writer gives for these bytes.
  static Result<void> read(ValueReader& r, std::vector<std::uint8_t>& out);
};

}  // namespace vhb::codec
