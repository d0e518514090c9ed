#pragma once
// A QR code (model 2, level M, no ECI) for a text: the shortest segmentation
// in the smallest version that holds it, encoded by libqrencode, then masked
// with the pattern of lowest penalty.
#include <optional>
#include <string_view>

#include "pairing/qr_mask.hpp"

namespace vhb::pairing {

struct QrSymbol {
  int version = 0;
  int mask = 0;
  QrMatrix modules;  // size 17 + 4 * version
};

// None when the text does not fit into version 40 at level M.
std::optional<QrSymbol> encode_qr_symbol(std::string_view text);

}  // namespace vhb::pairing
