#pragma once
// Which download progress is worth telling the window: steps of at least
// 0.01 and the final 1, and nothing while the total length is unknown.
#include <cstdint>
#include <optional>

namespace vhb::updater {

inline constexpr double kLeastProgressStep = 0.01;

class DownloadProgress {
 public:
  // A received piece of `n` bytes; the fraction to publish, if any.
  std::optional<double> on_piece(std::uint64_t n, std::optional<std::uint64_t> total) {
    downloaded_ += n;
    if (!total || *total == 0) return std::nullopt;
    double fraction = static_cast<double>(downloaded_) / static_cast<double>(*total);
    if (fraction > 1) fraction = 1;
    if (fraction != 1 && fraction - reported_ < kLeastProgressStep) return std::nullopt;
    reported_ = fraction;
    return fraction;
  }

 private:
  std::uint64_t downloaded_ = 0;
  double reported_ = 0;
};

}  // namespace vhb::updater
