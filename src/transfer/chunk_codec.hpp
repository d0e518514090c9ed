#pragma once
// The bytes of files on their way between the disk and the wire: the chunk
// hash, the per-lane compressor that decides whether zstd pays for a chunk or
// a batch, and the decoder of received data. Nothing here is shared between
// threads: each lane owns its compressor, and hashing and decoding are plain
// functions, safe on any worker thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/blake3.hpp"
#include "session/payload_buffer.hpp"
#include "transfer/transfer_messages.hpp"

struct ZSTD_CCtx_s;

namespace vhb::transfer {

// The hash of a chunk, a small file or a whole file: plain BLAKE3 of the raw bytes.
inline crypto::Blake3Digest chunk_hash(std::span<const std::uint8_t> data) { return crypto::blake3_hash(data); }

// Bits per byte, 0.0 to 8.0, of up to 16 KiB of `data`: all of it up to
// 16 KiB, else four windows of 4 KiB spread over it.
double entropy_estimate(std::span<const std::uint8_t> data);

// Whether `data` (a file's first chunk) starts like a format that is already
// compressed: media, images, archives, compressed streams, web fonts.
bool starts_with_compressed_signature(std::span<const std::uint8_t> data);

// Whether a compression to `compressed` of `original` bytes is worth sending
// (at most 92 % of the input).
bool compression_pays(std::size_t compressed, std::size_t original);

// The largest payload the decoder expands to: a batch's 16 MiB.
inline constexpr std::uint64_t kMaxDecodedSize = 16 * 1024 * 1024;

// The plain bytes of a received payload, exactly `expected` long, or nothing:
// codec 0 the payload itself (a view, not a copy), codec 1 one zstd frame
// decoded with a fresh context; any other codec, a zstd error or another
// length gives nothing. Never writes past `expected` bytes.
std::optional<ByteView> decode_chunk(std::uint8_t codec, std::span<const std::uint8_t> payload, std::uint64_t expected);
// The same into room the caller holds (its size is the expected length).
bool decode_chunk_into(std::uint8_t codec, std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);

// One lane's compressor. It learns per lane: how fast it compresses, how well
// compression went, and (from the lane) the network's rate; for each file it
// gives up after two misses in a row, probing every 16th chunk again.
class ChunkCompressor {
 public:
  struct Encoded {
    std::span<const std::uint8_t> bytes;  // the input, or the compressor's output
    bool compressed = false;
  };

  // With `zstd` off, or when the context cannot be made at level 1, the
  // compressor never compresses.
  explicit ChunkCompressor(bool zstd);
  ~ChunkCompressor();
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;
  ChunkCompressor(ChunkCompressor&& other) noexcept;
  ChunkCompressor& operator=(ChunkCompressor&& other) noexcept;

  // A chunk of `file`. A compressed result lies at the start of output()'s
  // tail and stays valid until the next call.
  Encoded encode_chunk(std::uint32_t file, std::uint64_t index, std::span<const std::uint8_t> data);
  // The concatenated files of a batch: tried from 4 KiB up unless they look random.
  Encoded encode_batch(std::span<const std::uint8_t> data);
  // One compression attempt, kept when it pays.
  Encoded try_compress(std::span<const std::uint8_t> data);

  // The lane's measured rate in bytes per second, smoothed in.
  void add_network_rate(double bytes_per_sec) { smooth(network_rate_, bytes_per_sec); }

  // Where compressed results go, laid out with room for the heads of a
  // chunk's or a batch's record in front and the record's tail behind, so
  // that the record is sent from here.
  session::PayloadBuffer& output() { return output_; }

  bool can_compress() const { return ctx_ != nullptr; }
  std::optional<double> compress_rate() const { return compress_rate_; }
  std::optional<double> network_rate() const { return network_rate_; }
  double ratio() const { return ratio_; }
  std::uint32_t misses() const { return misses_; }

 private:
  static void smooth(std::optional<double>& x, double sample) { x = x ? *x + 0.25 * (sample - *x) : sample; }

  ZSTD_CCtx_s* ctx_ = nullptr;
  session::PayloadBuffer output_;
  std::optional<double> compress_rate_;
  std::optional<double> network_rate_;
  std::optional<std::uint32_t> last_file_;
  double ratio_ = 0.5;
  std::uint64_t chunks_seen_ = 0;
  std::uint32_t misses_ = 0;
  bool skip_file_ = false;
};

}  // namespace vhb::transfer
