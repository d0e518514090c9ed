#pragma once
// The last step of drawing a QR code: of the eight mask patterns, the one
// whose masked symbol (format information included) has the lowest penalty
// score; between equal scores the lower mask number.
#include <cstdint>
#include <vector>

namespace vhb::pairing {

// A square symbol, row by row: 1 for a dark module.
struct QrMatrix {
  int size = 0;
  std::vector<std::uint8_t> dark;
  // Modules of the encoding region (data, error correction, remainder bits);
  // the others are function patterns and format and version information.
  std::vector<std::uint8_t> data;

  bool is_dark(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)] != 0; }
  bool is_data(int x, int y) const { return data[static_cast<std::size_t>(y * size + x)] != 0; }
  void set(int x, int y, bool value) { dark[static_cast<std::size_t>(y * size + x)] = value ? 1 : 0; }
};

// The 15 format bits of level M with mask `mask`, BCH-coded and masked.
std::uint16_t qr_format_bits(int mask);

// Writes both copies of the format information of level M with `mask`.
void write_qr_format(QrMatrix& matrix, int mask);

// The mask whose level-M format information stands in the symbol, or -1.
int read_qr_mask(const QrMatrix& matrix);

// Flips the encoding region's modules where mask pattern `mask` holds.
void apply_qr_mask(QrMatrix& matrix, int mask);

// The penalty score of a finished symbol: runs of five or more, 2x2 blocks,
// finder-like 1:1:3:1:1 patterns beside four light modules (the area outside
// the symbol counting as light), and the balance of dark modules.
int qr_penalty(const QrMatrix& matrix);

// Re-masks a symbol that carries some mask: unmasks it, then applies and
// keeps the mask of lowest penalty. Gives that mask, or -1 when the symbol's
// format information names no mask of level M (the symbol is left alone).
int choose_qr_mask(QrMatrix& matrix);

}  // namespace vhb::pairing
