#pragma once
// Raw deflate data (no zlib or gzip header) decompressed up to a cap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vhb::plus {

// The first `max_output` bytes of the decompressed data, fed through a
// 32 KiB input buffer; none on a decompression error. Data that ends before
// its final block gives what was decompressed.
std::optional<std::vector<std::uint8_t>> raw_inflate(std::span<const std::uint8_t> input, std::size_t max_output);

}  // namespace vhb::plus
