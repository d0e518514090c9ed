#include "pairing/qr_mask.hpp"

#include <cstdlib>
#include <utility>

namespace vhb::pairing {

namespace {

constexpr int kMaskCount = 8;
// Level M's two format bits.
constexpr int kLevelM = 0b00;

bool mask_holds(int mask, int x, int y) {
  switch (mask) {
    case 0: return (y + x) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (y + x) % 3 == 0;
    case 4: return (y / 2 + x / 3) % 2 == 0;
    case 5: return (y * x) % 2 + (y * x) % 3 == 0;
    case 6: return ((y * x) % 2 + (y * x) % 3) % 2 == 0;
    case 7: return ((y + x) % 2 + (y * x) % 3) % 2 == 0;
  }
  return false;
}

// Where format bit i stands in the copy beside the top-left finder and in
// the copy split between the other two, as (column, row).
std::pair<int, int> first_copy(int i) {
  if (i <= 5) return {8, i};
  if (i == 6) return {8, 7};
  if (i == 7) return {8, 8};
  if (i == 8) return {7, 8};
  return {14 - i, 8};
}

std::pair<int, int> second_copy(int i, int size) {
  if (i < 8) return {size - 1 - i, 8};
  return {8, size - 15 + i};
}

// Runs of one line (a row, or a column when `column`), with the light area
// outside the symbol as light runs at both ends.
std::vector<std::pair<bool, int>> line_runs(const QrMatrix& m, int line, bool column) {
  std::vector<std::pair<bool, int>> runs;
  // Long enough that no scaled pattern of this symbol outgrows it.
  const int outside = 4 * m.size;
  runs.emplace_back(false, outside);
  for (int i = 0; i < m.size; ++i) {
    const bool dark = column ? m.is_dark(line, i) : m.is_dark(i, line);
    if (runs.back().first == dark) {
      ++runs.back().second;
    } else {
      runs.emplace_back(dark, 1);
    }
  }
  if (runs.back().first) {
    runs.emplace_back(false, outside);
  } else {
    runs.back().second += outside;
  }
  return runs;
}

int run_penalty(const std::vector<std::pair<bool, int>>& runs, int size) {
  int score = 0;
  // Rule 1 inside the symbol: the outer light runs hold the outside area.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    int length = runs[i].second;
    // (A line of light modules only is one run holding both outside areas.)
    if (i == 0) length -= 4 * size;
    if (i + 1 == runs.size()) length -= 4 * size;
    if (length >= 5) score += 3 + (length - 5);
  }
  // Rule 3: dark, light, dark, light, dark in 1:1:3:1:1 with a light run of
  // four units before or after; each side that qualifies counts once.
  for (std::size_t j = 1; j + 5 < runs.size(); ++j) {
    if (!runs[j].first) continue;
    const int n = runs[j].second;
    if (runs[j + 1].second != n || runs[j + 2].second != 3 * n || runs[j + 3].second != n || runs[j + 4].second != n)
      continue;
    const int before = runs[j - 1].second;
    const int after = runs[j + 5].second;
    if (before >= 4 * n && after >= n) score += 40;
    if (after >= 4 * n && before >= n) score += 40;
  }
  return score;
}

}  // namespace

std::uint16_t qr_format_bits(int mask) {
  const int data = (kLevelM << 3) | mask;
  int remainder = data;
  for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
  return static_cast<std::uint16_t>(((data << 10) | remainder) ^ 0x5412);
}

void write_qr_format(QrMatrix& matrix, int mask) {
  const std::uint16_t bits = qr_format_bits(mask);
  for (int i = 0; i < 15; ++i) {
    const bool bit = ((bits >> i) & 1) != 0;
    const auto [x1, y1] = first_copy(i);
    matrix.set(x1, y1, bit);
    const auto [x2, y2] = second_copy(i, matrix.size);
    matrix.set(x2, y2, bit);
  }
  matrix.set(8, matrix.size - 8, true);  // the module that is always dark
}

int read_qr_mask(const QrMatrix& matrix) {
  std::uint16_t bits = 0;
  for (int i = 0; i < 15; ++i) {
    const auto [x, y] = first_copy(i);
    if (matrix.is_dark(x, y)) bits = static_cast<std::uint16_t>(bits | (1u << i));
  }
  for (int mask = 0; mask < kMaskCount; ++mask)
    if (qr_format_bits(mask) == bits) return mask;
  return -1;
}

void apply_qr_mask(QrMatrix& matrix, int mask) {
  for (int y = 0; y < matrix.size; ++y)
    for (int x = 0; x < matrix.size; ++x)
      if (matrix.is_data(x, y) && mask_holds(mask, x, y)) matrix.set(x, y, !matrix.is_dark(x, y));
}

int qr_penalty(const QrMatrix& matrix) {
  const int size = matrix.size;
  int score = 0;
  for (int line = 0; line < size; ++line) {
    score += run_penalty(line_runs(matrix, line, false), size);
    score += run_penalty(line_runs(matrix, line, true), size);
  }
  // Rule 2: every 2x2 block of one colour.
  for (int y = 0; y + 1 < size; ++y) {
    for (int x = 0; x + 1 < size; ++x) {
      const bool c = matrix.is_dark(x, y);
      if (c == matrix.is_dark(x + 1, y) && c == matrix.is_dark(x, y + 1) && c == matrix.is_dark(x + 1, y + 1))
        score += 3;
    }
  }
  // Rule 4: 10 points for every full 5 % step that the dark share lies away
  // from the 45 % to 55 % band: the least k with 45-5k <= share <= 55+5k.
  long dark = 0;
  for (const auto module : matrix.dark) dark += module;
  const long total = static_cast<long>(size) * size;
  const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
  score += 10 * static_cast<int>(k < 0 ? 0 : k);
  return score;
}

int choose_qr_mask(QrMatrix& matrix) {
  const int present = read_qr_mask(matrix);
  if (present < 0) return -1;
  apply_qr_mask(matrix, present);
  const QrMatrix unmasked = matrix;
  int best_mask = -1;
  int best_score = 0;
  for (int mask = 0; mask < kMaskCount; ++mask) {
    QrMatrix candidate = unmasked;
    apply_qr_mask(candidate, mask);
    write_qr_format(candidate, mask);
    const int score = qr_penalty(candidate);
    if (best_mask < 0 || score < best_score) {
      best_mask = mask;
      best_score = score;
      matrix = std::move(candidate);
    }
  }
  return best_mask;
}

}  // namespace vhb::pairing
