/*
 * Decides whether zstd is worth its time for a chunk or batch, and turns received payloads back
 * into plain bytes. encode_chunk runs its tests on size, signature, past misses, measured rates
 * and entropy, and what passes goes to try_compress; a batch gets there after size and entropy
 * tests alone. try_compress feeds speed, ratio and misses back into the members that the next
 * encode_chunk reads, so earlier calls on a compressor shape later choices. Decoding keeps no
 * state between calls.
 */
#include "transfer/chunk_codec.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "transfer/record_room.hpp"

namespace vhb::transfer {

namespace {

constexpr std::size_t kMinCompressedChunk = 512;
constexpr std::size_t kMinCompressedBatch = 4096;
constexpr double kRandomEntropy = 7.2;
constexpr double kMaxKeptRatio = 0.92;
constexpr std::uint64_t kProbeEvery = 16;
constexpr std::size_t kEntropyWindow = 4096;
constexpr std::size_t kEntropyAll = 16384;
// In front of compressed data: a chunk's head, or a batch's of the most files one holds.
constexpr std::size_t kCompressedHeadRoom = batch_head_room(kBatchMaxFiles);

// Data too short to hold the whole signature is no match, so memcmp stays in bounds. The length
// comes from the view, which lets a signature contain zero bytes.
bool has_at(std::span<const std::uint8_t> data, std::size_t offset, std::string_view magic) {
  return data.size() >= offset + magic.size() && std::memcmp(data.data() + offset, magic.data(), magic.size()) == 0;
}

using namespace std::string_view_literals;

// Signatures at offset 0.
constexpr std::array kLeadingSignatures = {
    "\xFF\xD8\xFF"sv,       // JPEG
    "\x89PNG\r\n\x1A\n"sv,  // PNG
    "GIF87a"sv,
    "GIF89a"sv,  // GIF
    "PK\x03\x04"sv,
    "PK\x05\x06"sv,
    "PK\x07\x08"sv,  // ZIP and ZIP-based documents
    "\x1F\x8B"sv,    // gzip
    "BZh"sv,         // bzip2
    "\xFD"
    "7zXZ\x00"sv,                        // xz
    "\x28\xB5\x2F\xFD"sv,                // zstd
    "\x04\x22\x4D\x18"sv,                // LZ4 frame
    "7z\xBC\xAF\x27\x1C"sv,              // 7z
    "Rar!\x1A\x07"sv,                    // RAR
    "MSCF"sv,                            // CAB
    "\x1A\x45\xDF\xA3"sv,                // Matroska, WebM
    "OggS"sv,                            // Ogg
    "fLaC"sv,                            // FLAC
    "ID3"sv,                             // MP3 with an ID3 tag
    "\x00\x00\x00\x0CJXL \r\n\x87\n"sv,  // JPEG XL container
    "\xFF\x0A"sv,                        // JPEG XL code stream
    "wOFF"sv,
    "wOF2"sv,  // WOFF and WOFF2
};

}  // namespace

bool starts_with_compressed_signature(std::span<const std::uint8_t> data) {
  if (has_at(data, 4, "ftyp")) return true;  // ISO base media: MP4, MOV, HEIF, AVIF
  // RIFF also wraps uncompressed formats such as WAV, so the form type at offset 8 has to match
  // too.
  if (has_at(data, 0, "RIFF") && (has_at(data, 8, "WEBP") || has_at(data, 8, "AVI "))) return true;
  for (const auto magic : kLeadingSignatures)
    if (has_at(data, 0, magic)) return true;
  // AAC in ADTS frames: FF F0, FF F1, FF F8, FF F9.
  return data.size() >= 2 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

double entropy_estimate(std::span<const std::uint8_t> data) {
  if (data.empty()) return 0.0;
  std::array<std::uint32_t, 256> counts{};
  std::size_t n = 0;
  auto count = [&](std::span<const std::uint8_t> window) {
    for (const std::uint8_t b : window) ++counts[b];
    n += window.size();
  };
  if (data.size() <= kEntropyAll) {
    count(data);
  } else {
    // The last window starts at 3 * step, at most size - 4096, so it ends inside the data. For
    // 16385 bytes step is 4096 and the windows start at 0, 4096, 8192 and 12288, without overlap.
    const std::size_t step = (data.size() - kEntropyWindow) / 3;
    for (std::size_t k = 0; k < 4; ++k) count(data.subspan(k * step, kEntropyWindow));
  }
  double bits = 0.0;
  for (const std::uint32_t c : counts) {
    // An absent byte value adds nothing, and log2(0) would spoil the sum.
    if (c == 0) continue;
    const double p = static_cast<double>(c) / static_cast<double>(n);
    bits -= p * std::log2(p);
  }
  return bits;
}

bool compression_pays(std::size_t compressed, std::size_t original) {
  // 920 bytes out of 1000 still pay, 921 do not. `original` must not be zero.
  return static_cast<double>(compressed) / static_cast<double>(original) <= kMaxKeptRatio;
}

bool decode_chunk_into(std::uint8_t codec, std::span<const std::uint8_t> payload, std::span<std::uint8_t> out) {
  if (codec == kCodecRaw) {
    if (payload.size() != out.size()) return false;
    std::copy(payload.begin(), payload.end(), out.begin());
    return true;
  }
  if (codec != kCodecZstd) return false;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (dctx == nullptr) return false;
  // A null dictionary of length zero means decoding without one.
  bool ok = !ZSTD_isError(ZSTD_DCtx_loadDictionary(dctx, nullptr, 0));
  if (ok) {
    const std::size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), payload.data(), payload.size());
    // A frame that decodes to fewer bytes than `out` holds is refused as well; zstd itself reports
    // an error when the room is too small.
    ok = !ZSTD_isError(n) && n == out.size();
  }
  ZSTD_freeDCtx(dctx);
  return ok;
}

std::optional<ByteView> decode_chunk(std::uint8_t codec, std::span<const std::uint8_t> payload,
                                     std::uint64_t expected) {
  if (codec == kCodecRaw) {
    if (payload.size() != expected) return std::nullopt;
    return ByteView(payload);
  }
  // The limit is checked before the allocation below, so a huge `expected` costs no memory. Raw
  // payloads skip it because they allocate nothing here.
  if (codec != kCodecZstd || expected > kMaxDecodedSize) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(expected));
  if (!decode_chunk_into(codec, payload, out)) return std::nullopt;
  return ByteView::owning(std::move(out));
}

ChunkCompressor::ChunkCompressor(bool zstd) {
  if (!zstd) return;
  ctx_ = ZSTD_createCCtx();
  if (ctx_ == nullptr) return;
  if (ZSTD_isError(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, 1)) ||
      ZSTD_isError(ZSTD_CCtx_loadDictionary(ctx_, nullptr, 0))) {
    // A half-configured context is dropped, and the null pointer then makes every later attempt
    // return its input.
    ZSTD_freeCCtx(ctx_);
    ctx_ = nullptr;
  }
}

ChunkCompressor::~ChunkCompressor() { ZSTD_freeCCtx(ctx_); }

// The member initializers run first, so ctx_ is null when the assignment frees it.
ChunkCompressor::ChunkCompressor(ChunkCompressor&& other) noexcept { *this = std::move(other); }

ChunkCompressor& ChunkCompressor::operator=(ChunkCompressor&& other) noexcept {
  if (this == &other) return *this;
  ZSTD_freeCCtx(ctx_);
  // Leaves the other compressor without a context, so that only one destructor frees it.
  ctx_ = std::exchange(other.ctx_, nullptr);
  output_ = std::move(other.output_);
  compress_rate_ = other.compress_rate_;
  network_rate_ = other.network_rate_;
  last_file_ = other.last_file_;
  ratio_ = other.ratio_;
  chunks_seen_ = other.chunks_seen_;
  misses_ = other.misses_;
  skip_file_ = other.skip_file_;
  return *this;
}

ChunkCompressor::Encoded ChunkCompressor::encode_chunk(std::uint32_t file, std::uint64_t index,
                                                       std::span<const std::uint8_t> data) {
  const Encoded raw{data, false};
  // Returns before the per-file state is touched: a chunk under 512 bytes neither switches files
  // nor counts as seen.
  if (data.size() < kMinCompressedChunk || ctx_ == nullptr) return raw;
  if (last_file_ == file) {
    if (skip_file_) return raw;
  } else {
    // Only the latest file is remembered; the rates and ratio_ carry over to the new one.
    last_file_ = file;
    misses_ = 0;
    chunks_seen_ = 0;
    // The signature is only judged when this lane sees the file's start.
    skip_file_ = index == 0 && starts_with_compressed_signature(data);
    if (skip_file_) return raw;
  }
  ++chunks_seen_;
  // True for the 16th, 32nd and so on. A probe passes the miss and rate tests but still has to
  // pass the entropy test.
  const bool probe = chunks_seen_ % kProbeEvery == 0;
  if (misses_ >= 2 && !probe) return raw;
  // Compressing must beat sending the bytes it saves; every 16th chunk keeps sampling.
  if (compress_rate_ && network_rate_ && !probe && !(*compress_rate_ > *network_rate_ / std::max(1.0 - ratio_, 0.01))) {
    // With ratio_ at 0.5 and a network rate of 100 MB/s, this is taken unless compression runs
    // faster than 200 MB/s. Until both rates are known the test is passed over, so that a first
    // attempt can measure one.
    return raw;
  }
  if (entropy_estimate(data) > kRandomEntropy) {
    ++misses_;
    return raw;
  }
  return try_compress(data);
}

ChunkCompressor::Encoded ChunkCompressor::encode_batch(std::span<const std::uint8_t> data) {
  // A batch refused here does not count as a miss, but one that reaches try_compress changes the
  // same misses_, ratio_ and rate that chunks use.
  if (data.size() < kMinCompressedBatch || entropy_estimate(data) > kRandomEntropy) return {data, false};
  return try_compress(data);
}

ChunkCompressor::Encoded ChunkCompressor::try_compress(std::span<const std::uint8_t> data) {
  const Encoded raw{data, false};
  if (ctx_ == nullptr || data.empty()) return raw;
  // zstd's worst-case output size, so incompressible input still fits and is judged by its ratio.
  const std::size_t bound = ZSTD_compressBound(data.size());
  if (output_.capacity() < bound + kRecordTailRoom) {
    output_ = session::PayloadBuffer(kCompressedHeadRoom, bound + kRecordTailRoom);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = ZSTD_compress2(ctx_, output_.tail().data(), bound, data.data(), data.size());
  if (ZSTD_isError(n)) return raw;
  // The floor of one microsecond keeps the division finite when the clock shows no time passed.
  const double elapsed =
      std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.000001);
  // Taken before the result is judged, since an attempt that does not pay still shows the speed.
  smooth(compress_rate_, static_cast<double>(data.size()) / elapsed);
  if (!compression_pays(n, data.size())) {
    ++misses_;
    return raw;
  }
  // smooth() wants an optional; this one holds a value, so even the first sample is averaged in:
  // 0.5 with a sample of 0.3 gives 0.45. Only kept results get here.
  std::optional<double> ratio = ratio_;
  smooth(ratio, static_cast<double>(n) / static_cast<double>(data.size()));
  ratio_ = *ratio;
  misses_ = 0;
  return {output_.tail().first(n), true};
}

}  // namespace vhb::transfer
