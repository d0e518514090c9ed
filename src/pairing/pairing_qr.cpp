/*
 * Draws an offer's link as SVG: the link becomes a module matrix, and each dark module becomes a
 * closed square, scaled by a whole number of pixels.
 */
#include "pairing/pairing_qr.hpp"

#include <fmt/format.h>

#include <iterator>

namespace vhb::pairing {

int qr_module_pixels(int modules) {
  const int side = modules + 2 * kQrQuietZone;
  // Division rounded up, so the width reaches the minimum: 25 modules make a side of 33, u is 288
  // / 33 = 8, and the image is 264 pixels wide.
  const int u = (kQrMinimumImageSize + side - 1) / side;
  return u < 1 ? 1 : u;
}

namespace {

std::string svg_document(int width, const std::string& path) {
  return fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
      "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
      "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#fff\"/>"
      "<path fill=\"#000\" d=\"{1}\"/></svg>",
      width, path);
}

}  // namespace

std::string qr_svg(const QrMatrix& symbol) {
  const int u = qr_module_pixels(symbol.size);
  const int width = u * (symbol.size + 2 * kQrQuietZone);
  std::string path;
  auto out = std::back_inserter(path);
  for (int row = 0; row < symbol.size; ++row) {
    for (int column = 0; column < symbol.size; ++column) {
      if (!symbol.is_dark(column, row)) continue;
      const int x = (column + kQrQuietZone) * u;
      const int y = (row + kQrQuietZone) * u;
      // Relative steps right and down, then absolute ones back to the start: with u 8, the module
      // at column 0, row 0 is M32 32h8v8H32V32.
      fmt::format_to(out, "M{} {}h{}v{}H{}V{}", x, y, u, u, x, y);
    }
  }
  return svg_document(width, path);
}

std::string pairing_qr_svg(const PairingOfferPayload& offer) {
  const auto symbol = encode_qr_symbol(encode_pairing_offer(offer));
  if (!symbol) return svg_document(kQrMinimumImageSize, std::string());
  return qr_svg(symbol->modules);
}

}  // namespace vhb::pairing
