#pragma once
// The agent token and the proofs made from it. The token is the secret both
// ends of the socket share through a file only this user can read; each side
// proves it knows the token over nonces the other side chose, so that a
// program that took the socket's place cannot pose as the agent.
#include <boost/system/result.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secret.hpp"
#include "ipc/ipc_error.hpp"

namespace vhb::ipc {

inline constexpr std::size_t kIpcValueSize = 32;
using IpcValue = std::array<std::uint8_t, kIpcValueSize>;  // a nonce or a proof
using IpcKey = crypto::SecretArray<32>;

inline constexpr std::string_view kTokenFileName = "agent.token";

// Two lower-case hex digits per byte, most significant nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Exactly 64 hex digits of either case; anything else is none.
std::optional<IpcValue> parse_agent_token(std::string_view text);

// A new token: 32 random bytes as 64 lower-case hex digits.
std::string new_agent_token();

// The proof key: BLAKE3 derive_key over the token text without the white
// space at its ends (a token file saved by an editor with a line end still works).
IpcKey derive_ipc_key(std::string_view token_text);

// BLAKE3 keyed by `key` over label ‖ first ‖ second.
IpcValue ipc_proof(const IpcKey& key, std::string_view label, std::span<const std::uint8_t, kIpcValueSize> first,
                   std::span<const std::uint8_t, kIpcValueSize> second);

std::filesystem::path token_file_path(const std::filesystem::path& data_dir);

// Writes the token file as a secret: 0600 from its first byte, through an
// exclusively created, uniquely named temporary file renamed over the target.
boost::system::result<void, IpcError> write_token_file(const std::filesystem::path& data_dir, std::string_view token);

}  // namespace vhb::ipc
