/*
 * Turns random bytes into the agent's token text, derives a key from that text and makes keyed
 * proofs over two nonces. The token is written to its file as text, and both ends must pass the
 * same label and nonce order to ipc_proof to get equal values.
 */
#include "ipc/token.hpp"

#include "codec/text.hpp"
#include "crypto/blake3.hpp"
#include "crypto/random.hpp"
#include "platform/atomic_write.hpp"
#include "wire/constants.hpp"

namespace vhb::ipc {

std::string hex_lower(std::span<const std::uint8_t> bytes) { return codec::lower_hex(bytes); }

std::optional<IpcValue> parse_agent_token(std::string_view text) {
  // Checking the length first keeps the index 2 * i + 1 within the text, at most 63.
  if (text.size() != kIpcValueSize * 2) return std::nullopt;
  IpcValue out{};
  for (std::size_t i = 0; i < kIpcValueSize; ++i) {
    const int hi = codec::hex_digit_value(text[2 * i]);
    const int lo = codec::hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit of a pair is the high half: '7' and 'A' give 7 << 4 | 10, which is 0x7a.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string new_agent_token() {
  crypto::SecretArray<kIpcValueSize> bytes;
  crypto::random_bytes(bytes.span());
  return hex_lower(bytes.span());
}

IpcKey derive_ipc_key(std::string_view token_text) {
  // Only the ends are trimmed and case is kept, so the same token in upper case parses to the same
  // bytes but derives another key.
  const std::string_view material = codec::trim_white_space(token_text);
  IpcKey key;
  crypto::blake3_derive_key(wire::kIpcProofKeyContext, codec::as_bytes(material), key.span());
  return key;
}

IpcValue ipc_proof(const IpcKey& key, std::string_view label, std::span<const std::uint8_t, kIpcValueSize> first,
                   std::span<const std::uint8_t, kIpcValueSize> second) {
  auto hasher = crypto::Blake3::keyed(key.span());
  // No separators are needed: both nonces are fixed at 32 bytes by their type, so the last 64
  // bytes hashed are the nonces and what precedes them is the label.
  hasher.update(label).update(first).update(second);
  return hasher.finalize();
}

std::filesystem::path token_file_path(const std::filesystem::path& data_dir) { return data_dir / kTokenFileName; }

boost::system::result<void, IpcError> write_token_file(const std::filesystem::path& data_dir, std::string_view token) {
  // owner_only: the file is 0600 whatever the data directory's or the umask's rules.
  auto written = platform::atomic_write(token_file_path(data_dir), codec::as_bytes(token), {.owner_only = true});
  if (!written) return IpcError::io(written.error());
  return {};
}

}  // namespace vhb::ipc
