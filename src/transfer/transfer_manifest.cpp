/*
 * Derives the id of a transfer from its two devices, chunk size and file list, so the same offer
 * between the same devices yields the same id. It also joins path components into text. Manifests
 * are decoded from CBOR, with failures turned into protocol errors.
 */
#include "transfer/transfer_manifest.hpp"

#include <array>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "wire/constants.hpp"

namespace vhb::transfer {

std::string FileEntry::joined_path() const {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += path[i];
  }
  return out;
}

std::string FileEntry::file_name() const { return path.empty() ? std::string() : path.back(); }

namespace {

// Most significant byte first whatever the machine: a 32-bit 258 feeds 0, 0, 1, 2.
template <class U>
void feed_big_endian(crypto::Blake3& h, U value) {
  std::array<std::uint8_t, sizeof(U)> bytes{};
  for (std::size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(U) - 1 - i)));
  h.update(bytes);
}

}  // namespace

std::string derive_transfer_id(const identity::DeviceId& source, const identity::DeviceId& target,
                               std::uint32_t chunk_size, std::span<const FileEntry> files) {
  auto h = crypto::Blake3::derive_key(wire::kTransferIdLabel);
  h.update(source.bytes);
  h.update(target.bytes);
  feed_big_endian(h, chunk_size);
  static constexpr std::array<std::uint8_t, 1> kZero{0};
  for (const auto& f : files) {
    // Components one by one: the same bytes as the joined path, without building it.
    for (std::size_t i = 0; i < f.path.size(); ++i) {
      if (i > 0) h.update(std::string_view("/"));
      h.update(std::string_view(f.path[i]));
    }
    // The zero byte ends the path, so its last bytes cannot run into the size that follows.
    h.update(kZero);
    feed_big_endian(h, f.size);
    // A missing time hashes like a time of 0.
    feed_big_endian(h, f.modified.value_or(0));
  }
  const auto digest = h.finalize();
  // Half of the 32-byte digest, giving 32 hexadecimal digits.
  return codec::lower_hex(std::span(digest).first(16));
}

protocol::ProtocolResult<TransferManifest> read_transfer_manifest(std::span<const std::uint8_t> payload) {
  auto m = codec::from_cbor<TransferManifest>(payload);
  if (!m) return protocol::ProtocolError::decode(m.error().message);
  return std::move(*m);
}

}  // namespace vhb::transfer
