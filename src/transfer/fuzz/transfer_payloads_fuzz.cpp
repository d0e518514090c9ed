// Reads arbitrary bytes as the payload of one file-transfer message, as
// either end decodes it, or as received chunk data; the first byte picks
// which. Whatever is accepted must come back unchanged from its own
// encoding; decoded data has exactly the length asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <vector>

#include "codec/api.hpp"
#include "transfer/chunk_codec.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_messages.hpp"

namespace {

using namespace vhb;
using namespace vhb::transfer;

std::vector<std::uint8_t> encode(const FileChunk& m) { return encode_file_chunk(m); }
std::vector<std::uint8_t> encode(const FileSmall& m) { return encode_file_small(m); }
std::vector<std::uint8_t> encode(const FileBatch& m) { return encode_file_batch(m); }
template <class T>
std::vector<std::uint8_t> encode(const T& m) {
  return codec::to_cbor(m);
}

template <class T>
void round_trip(std::span<const std::uint8_t> payload) {
  auto decoded = codec::from_cbor<T>(payload);
  if (!decoded) return;
  // A hash of another length is written back as zeros: compare what was well formed.
  if constexpr (requires { decoded->hash; }) {
    if (!decoded->hash.well_formed) return;
  }
  if constexpr (std::is_same_v<T, FileBatch>) {
    for (const auto& e : decoded->files)
      if (!e.hash.well_formed) return;
  }
  const auto bytes = encode(*decoded);
  auto again = codec::from_cbor<T>(bytes);
  if (!again || !(*again == *decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  switch (data[0] % 11) {
    case 0: {
      auto m = read_transfer_manifest(payload);
      if (m) {
        auto again = read_transfer_manifest(codec::to_cbor(*m));
        if (!again || !(*again == *m)) std::abort();
      }
      break;
    }
    case 1: round_trip<FileAccept>(payload); break;
    case 2: round_trip<FileChunk>(payload); break;
    case 3: round_trip<FileEnd>(payload); break;
    case 4: round_trip<FileSmall>(payload); break;
    case 5: round_trip<FileBatch>(payload); break;
    case 6: round_trip<FileLane>(payload); break;
    case 7: round_trip<FileVerified>(payload); break;
    case 8: round_trip<TransferComplete>(payload); break;
    case 9: round_trip<FileCancel>(payload); break;
    default: {
      // The expected length from the input's own second byte, up to 64 KiB.
      if (payload.empty()) break;
      const std::uint64_t expected = std::uint64_t{payload[0]} << 8;
      auto plain = decode_chunk(kCodecZstd, payload.subspan(1), expected);
      if (plain && plain->size() != expected) std::abort();
      break;
    }
  }
  return 0;
}
