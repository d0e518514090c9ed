#include "pairing/qr_segments.hpp"

#include <array>
#include <limits>

namespace vhb::pairing {

namespace {

// Data codewords of versions 1 to 40 at level M.
constexpr std::array<std::uint16_t, kQrMaxVersion> kDataCodewordsM = {
    16,  28,  44,  64,  86,   108,  124,  154,  182,  216,  254,  290,  334,  365,  415,  453,  507,  563,  627,  669,
    714, 782, 860, 914, 1000, 1062, 1128, 1193, 1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};

constexpr std::size_t kModeCount = 3;
constexpr std::size_t kModeIndicatorBits = 4;

// Character-count bits of each mode, for versions 1-9, 10-26 and 27-40.
constexpr std::size_t count_bits(QrMode mode, int version) {
  const std::size_t range = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  constexpr std::array<std::array<std::size_t, 3>, kModeCount> kBits = {{{10, 12, 14}, {9, 11, 13}, {8, 16, 16}}};
  return kBits[static_cast<std::size_t>(mode)][range];
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_alphanumeric(char c) {
  if (is_digit(c) || (c >= 'A' && c <= 'Z')) return true;
  constexpr std::string_view kSymbols = " $%*+-./:";
  return kSymbols.find(c) != std::string_view::npos;
}

constexpr bool encodable(QrMode mode, char c) {
  switch (mode) {
    case QrMode::Numeric: return is_digit(c);
    case QrMode::Alphanumeric: return is_alphanumeric(c);
    case QrMode::Byte: return true;
  }
  return false;
}

// Cost of one character in sixths of a bit: numeric 10 bits per 3 digits,
// alphanumeric 11 per 2, bytes 8. A segment's exact size is its sum rounded
// up to whole bits.
constexpr std::array<std::size_t, kModeCount> kSixthsPerChar = {20, 33, 48};

constexpr std::size_t round_up_to_bits(std::size_t sixths) { return (sixths + 5) / 6 * 6; }

}  // namespace

std::size_t qr_capacity_bits(int version) {
  if (version < 1 || version > kQrMaxVersion) return 0;
  return std::size_t{kDataCodewordsM[static_cast<std::size_t>(version - 1)]} * 8;
}

std::size_t qr_segment_bits(const QrSegment& segment, int version) {
  const std::size_t n = segment.data.size();
  std::size_t data = 0;
  switch (segment.mode) {
    case QrMode::Numeric: data = n / 3 * 10 + std::array<std::size_t, 3>{0, 4, 7}[n % 3]; break;
    case QrMode::Alphanumeric: data = n / 2 * 11 + (n % 2) * 6; break;
    case QrMode::Byte: data = n * 8; break;
  }
  return kModeIndicatorBits + count_bits(segment.mode, version) + data;
}

std::vector<QrSegment> optimal_qr_segments(std::string_view text, int version) {
  if (text.empty()) return {};
  constexpr std::size_t kUnreachable = std::numeric_limits<std::size_t>::max();
  std::array<std::size_t, kModeCount> head{};
  for (std::size_t m = 0; m < kModeCount; ++m)
    head[m] = (kModeIndicatorBits + count_bits(static_cast<QrMode>(m), version)) * 6;

  // cost[m]: the least sixths for the characters so far when the segment
  // that the next character joins has mode m (its head already paid).
  // came_from[i][m]: the mode of character i on that cheapest way.
  std::array<std::size_t, kModeCount> cost = head;
  std::vector<std::array<std::uint8_t, kModeCount>> came_from(text.size());
  constexpr std::uint8_t kNone = 0xFF;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::array<std::size_t, kModeCount> next{};
    for (std::size_t m = 0; m < kModeCount; ++m) {
      next[m] = kUnreachable;
      came_from[i][m] = kNone;
      if (cost[m] != kUnreachable && encodable(static_cast<QrMode>(m), text[i])) {
        next[m] = cost[m] + kSixthsPerChar[m];
        came_from[i][m] = static_cast<std::uint8_t>(m);
      }
    }
    // Close the segment after this character and open one of another mode.
    const std::array<std::size_t, kModeCount> stayed = next;
    for (std::size_t to = 0; to < kModeCount; ++to) {
      for (std::size_t from = 0; from < kModeCount; ++from) {
        if (from == to || stayed[from] == kUnreachable) continue;
        const std::size_t switched = round_up_to_bits(stayed[from]) + head[to];
        if (switched < next[to]) {
          next[to] = switched;
          came_from[i][to] = static_cast<std::uint8_t>(from);
        }
      }
    }
    cost = next;
  }

  std::size_t mode = 0;
  for (std::size_t m = 1; m < kModeCount; ++m)
    if (cost[m] < cost[mode]) mode = m;
  std::vector<QrMode> modes(text.size());
  for (std::size_t i = text.size(); i-- > 0;) {
    mode = came_from[i][mode];
    modes[i] = static_cast<QrMode>(mode);
  }

  std::vector<QrSegment> segments;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (segments.empty() || segments.back().mode != modes[i]) segments.push_back(QrSegment{modes[i], {}});
    segments.back().data += text[i];
  }
  return segments;
}

std::optional<QrPlan> plan_qr_segments(std::string_view text) {
  // The count fields change width at versions 10 and 27: within each range
  // one segmentation is the shortest for all its versions.
  constexpr std::array<std::pair<int, int>, 3> kRanges = {{{1, 9}, {10, 26}, {27, 40}}};
  for (const auto& [first, last] : kRanges) {
    QrPlan plan;
    plan.segments = optimal_qr_segments(text, first);
    for (const auto& segment : plan.segments) plan.bits += qr_segment_bits(segment, first);
    for (int version = first; version <= last; ++version) {
      if (plan.bits <= qr_capacity_bits(version)) {
        plan.version = version;
        return plan;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vhb::pairing
