#pragma once
// The pairing link drawn as a QR code, as one line of SVG: a white square
// and one path of dark modules, with a quiet zone of four modules and a
// module size that makes the image at least 256 pixels wide.
#include <string>

#include "pairing/pairing_offer.hpp"
#include "pairing/qr_symbol.hpp"

namespace vhb::pairing {

inline constexpr int kQrQuietZone = 4;
inline constexpr int kQrMinimumImageSize = 256;

// Pixels per module for a symbol of `modules` per side.
int qr_module_pixels(int modules);

// The SVG document of a symbol.
std::string qr_svg(const QrMatrix& symbol);

// The SVG of the offer's pairing link. A link that does not fit into a QR
// code (far beyond what an offer's record reaches) gives the blank square.
std::string pairing_qr_svg(const PairingOfferPayload& offer);

}  // namespace vhb::pairing
