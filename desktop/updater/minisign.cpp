/*
 * Reads minisign keys and signatures and decides whether a downloaded package may be taken as the
 * offered version. verify_release runs the whole chain: it decodes both files, checks the
 * package's signature, then the one over the trusted comment, and only then reads the version out
 * of that comment. Each step returns at the first failure with a text that says what was wrong,
 * and success carries no value.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "codec/base64.hpp"
#include "codec/text.hpp"
#include "policy/ed25519.hpp"
#include "updater/semver.hpp"
#include "wire/constants.hpp"

namespace vhb::updater {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits at line feeds and drops one carriage return per line, so "a\r\nb\n" gives "a" and "b". A
// final line feed adds no empty line, but blank lines in between are kept and count towards the
// positions the readers rely on. The views point into the given text, which must outlive them.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decoded_text(std::string_view base64) {
  auto bytes = codec::base64_decode(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// BLAKE2b-512 of the package, as minisign prehashes it.
std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int length = 0;
  // The digest length is checked as well, so a caller gets either all 64 bytes or nothing.
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_blake2b512(), nullptr) != 1 || length != 64) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

boost::system::result<MinisignKey, std::string> read_minisign_key(std::string_view key_file_base64) {
  const std::string bad = "the update key is not a minisign public key";
  auto text = decoded_text(key_file_base64);
  if (!text) return bad;
  auto lines = text_lines(*text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return bad;
  auto raw = codec::base64_decode(lines[1]);
  // The decoded line is 42 bytes: the two letters "Ed", 8 bytes of key id and 32 bytes of public
  // key. The size is tested first, so the fixed offsets below stay within it.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return bad;
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
  return key;
}

boost::system::result<MinisignSignature, std::string> read_minisign_signature(std::string_view signature_file_base64) {
  const std::string bad = "the package signature is not a minisign signature";
  auto text = decoded_text(signature_file_base64);
  if (!text) return bad;
  auto lines = text_lines(*text);
  // Four lines are needed, in this order: untrusted comment, signature, trusted comment, global
  // signature. The first is checked only for its prefix, and its content is not used.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return bad;
  }
  auto raw = codec::base64_decode(lines[1]);
  auto global = codec::base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is 64 bytes with no header.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return bad;
  MinisignSignature sig;
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return std::string("the package signature uses an unknown algorithm");
  }
  // "ED" means the signature covers the package's BLAKE2b-512 digest, and "Ed" that it covers the
  // package bytes themselves.
  sig.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // Copied into a string because the line is a view into text, which ends with this function.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

VerifyResult verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> package) {
  // Comparing ids only gives a clearer error for a wrong key; it proves nothing about the package,
  // which the checks below do.
  if (signature.key_id != key.key_id) return std::string("the package is signed with another key");
  bool signed_ok = false;
  if (signature.prehashed) {
    auto digest = blake2b512(package);
    // A failed digest leaves signed_ok false, so it is reported as a signature that does not
    // verify.
    signed_ok = digest && policy::verify_ed25519(key.public_key, *digest, signature.signature);
  } else {
    signed_ok = policy::verify_ed25519(key.public_key, package, signature.signature);
  }
  if (!signed_ok) return std::string("the package signature does not verify");
  // The global signature covers the 64 signature bytes followed directly by the trusted comment,
  // without its prefix. This ties the comment to this one signature, so it cannot be moved to
  // another package.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!policy::verify_ed25519(key.public_key, global, signature.global_signature)) {
    return std::string("the signature's trusted comment does not verify");
  }
  return {};
}

// Finds name at the start of a word and returns what follows up to the next space or tab. For
// "version:", the comment "file:a version:0.5.17" gives "0.5.17", while "preversion:1" is passed
// over. The first match wins, and a name with nothing after it gives an empty string, not an empty
// optional.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name) {
  std::size_t from = 0;
  while ((from = comment.find(name, from)) != std::string_view::npos) {
    if (from == 0 || comment[from - 1] == ' ' || comment[from - 1] == '\t') {
      std::string_view rest = comment.substr(from + name.size());
      return std::string(rest.substr(0, rest.find_first_of(" \t")));
    }
    from += name.size();
  }
  return std::nullopt;
}

VerifyResult verify_release(std::string_view key_file_base64, std::string_view signature_file_base64,
                            std::span<const std::uint8_t> package, std::string_view offered_version,
                            std::string_view current_version) {
  auto key = read_minisign_key(key_file_base64);
  if (!key) return key.error();
  auto signature = read_minisign_signature(signature_file_base64);
  if (!signature) return signature.error();
  // This has to come before the comment is read, since until then its version is unverified text.
  if (auto verified = verify_minisign(*key, *signature, package); !verified) return verified;
  // Only the trusted comment is signed: the version the service names must be
  // the signed one, or an old signed package could be offered as a new one.
  auto version = trusted_comment_field(signature->trusted_comment, wire::kUpdateVersionField);
  if (!version || version->empty()) return std::string("the package signature names no version");
  // The texts must be identical, so two spellings of an equal version are still refused.
  if (*version != offered_version) {
    return fmt::format("the package is signed as version {}, not {}", *version, offered_version);
  }
  // An equal or older version is refused too, even when its signature is valid.
  if (!newer_version(current_version, *version)) {
    return fmt::format("the signed version {} is not newer than {}", *version, current_version);
  }
  return {};
}

}  // namespace vhb::updater
