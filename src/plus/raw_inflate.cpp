/*
 * Drives zlib's inflate in a loop, feeding input in slices and growing the output piece by piece
 * until the stream ends, the input runs out or the cap is reached.
 */
#include "plus/raw_inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace vhb::plus {
namespace {

constexpr std::size_t kInputBuffer = 32 * 1024;
constexpr std::size_t kOutputPiece = 64 * 1024;

struct Inflater {
  z_stream stream{};
  bool ready = false;
  // Negative window bits select raw deflate with a 32 KiB window. The flag ensures that inflateEnd
  // runs only after a successful setup.
  Inflater() { ready = inflateInit2(&stream, -15) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> raw_inflate(std::span<const std::uint8_t> input, std::size_t max_output) {
  Inflater inflater;
  if (!inflater.ready) return std::nullopt;
  auto& z = inflater.stream;
  std::vector<std::uint8_t> out;
  std::size_t fed = 0;
  while (out.size() < max_output) {
    if (z.avail_in == 0) {
      if (fed == input.size()) break;
      const auto n = std::min(kInputBuffer, input.size() - fed);
      z.next_in = const_cast<Bytef*>(input.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    const auto old = out.size();
    const auto room = std::min(kOutputPiece, max_output - old);
    out.resize(old + room);
    z.next_out = out.data() + old;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Drops the part of the piece that inflate left unfilled, so the vector's size always equals
    // the bytes produced and the next round appends right behind them.
    out.resize(old + room - z.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == input.size()) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  }
  return out;
}

}  // namespace vhb::plus
