#pragma once
// Release signatures in the minisign format: the public key and the
// signature each come as the base64 of their file's text. A signature is
// Ed25519 over the package ("Ed") or over its BLAKE2b-512 hash ("ED"),
// and a second, global signature covers the first and the trusted comment,
// which carries the release's version.
#include <boost/system/result.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vhb::updater {

using VerifyResult = boost::system::result<void, std::string>;

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; "Ed" signs the package itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

boost::system::result<MinisignKey, std::string> read_minisign_key(std::string_view key_file_base64);
boost::system::result<MinisignSignature, std::string> read_minisign_signature(std::string_view signature_file_base64);

// The key id, the package's signature and the global one.
VerifyResult verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> package);

// The value of a "name" field ("version:") of a trusted comment: the text
// after it up to the next space, where the field starts the comment or
// follows a space.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name);

// Everything a package must pass before it may replace the program: the
// signature by `key`, and a signed version equal to the one offered and
// newer than the running one.
VerifyResult verify_release(std::string_view key_file_base64, std::string_view signature_file_base64,
                            std::span<const std::uint8_t> package, std::string_view offered_version,
                            std::string_view current_version);

}  // namespace vhb::updater
