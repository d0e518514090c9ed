/*
 * Creates the id and key of a share link and derives from them what the two ends need to meet and
 * to exchange sealed signals. The key is never used directly: HMAC-SHA256 under it, with a
 * different label per purpose, gives the two read tokens and the cipher key. A mailbox id comes in
 * turn from its read token. Signals pass through JSON encoding and then sealing on the way out,
 * and through the reverse on the way in.
 */
#include "share_link/credentials.hpp"

#include <cstdlib>

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "rendezvous/sealing.hpp"
#include "wire/constants.hpp"

namespace vhb::share_link {
namespace {

struct SignalMsg {
  std::string sdp;
};

// An array holding the one string is read too, as the page may write it.
constexpr auto codec_record(codec::tag<SignalMsg>) {
  // The name "sdp" is the JSON key on the wire, so changing it breaks the exchange with the other
  // end.
  return codec::record<SignalMsg>("SignalMsg", codec::RecordOptions{.positional = true},
                                  codec::field("sdp", &SignalMsg::sdp));
}

// The message is the label directly followed by the id, with no separator. Offer and answer tokens
// differ by their label alone.
std::string read_token(const ShareCredentials& credentials, std::string_view label) {
  std::string message(label);
  message += credentials.id;
  return rendezvous::hex_lower_32(crypto::hmac_sha256(credentials.key.span(), rendezvous::bytes_of(message)));
}

std::string mailbox_of(const std::string& token) {
  auto id = rendezvous::mailbox_id(token);
  if (!id) std::abort();  // an HMAC written in hex is always 64 lower-case hex digits
  return std::move(*id);
}

// Fills in the sealing key and leaves the other members as constructed. The result holds a plain
// copy of the key, which the callers wipe after use.
rendezvous::RendezvousKeys signal_keys(const ShareCredentials& credentials) {
  rendezvous::RendezvousKeys keys;
  const auto cipher = share_cipher(credentials);
  std::copy(cipher.begin(), cipher.end(), keys.seal_key.begin());
  return keys;
}

}  // namespace

ShareCredentials generate_share_credentials() {
  ShareCredentials credentials;
  const auto id = crypto::random_array<16>();
  credentials.id = rendezvous::hex_lower(id);
  crypto::random_bytes(credentials.key.span());
  return credentials;
}

std::string share_link_url(const ShareCredentials& credentials, std::string_view site) {
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  std::string url(site);
  // Browsers don't send what follows the "#" to the server, so the key stays out of the page
  // request. Neither hex nor base64url contains a dot, so the dots split the parts clearly: "2",
  // 32 hex digits and 43 characters for the 32-byte key.
  url += "/r/#2.";
  url += credentials.id;
  url += '.';
  url += codec::base64url_encode_nopad(credentials.key.span());
  return url;
}

std::string share_offer_read_token(const ShareCredentials& credentials) {
  return read_token(credentials, wire::kShareOfferReadLabel);
}
std::string share_answer_read_token(const ShareCredentials& credentials) {
  return read_token(credentials, wire::kShareAnswerReadLabel);
}
std::string share_offer_mailbox(const ShareCredentials& credentials) {
  return mailbox_of(share_offer_read_token(credentials));
}
std::string share_answer_mailbox(const ShareCredentials& credentials) {
  return mailbox_of(share_answer_read_token(credentials));
}

// The id is not part of this derivation: the cipher key depends on the share key and the label
// only.
crypto::SecretArray<crypto::aead_key_size> share_cipher(const ShareCredentials& credentials) {
  auto digest = crypto::hmac_sha256(credentials.key.span(), rendezvous::bytes_of(wire::kShareAeadLabel));
  crypto::SecretArray<crypto::aead_key_size> key{std::span<const std::uint8_t, 32>(digest)};
  // The digest is the cipher key itself, so the stack copy is cleared once the result holds it.
  crypto::secure_zero(digest.data(), digest.size());
  return key;
}

// Offer and answer share one key; the associated data is what ties a sealed signal to its mailbox,
// and opening needs the same value.
std::vector<std::uint8_t> seal_share_signal(const ShareCredentials& credentials, std::string_view associated_data,
                                            std::span<const std::uint8_t> plaintext) {
  auto keys = signal_keys(credentials);
  auto sealed = rendezvous::seal(keys, rendezvous::bytes_of(associated_data), plaintext);
  crypto::secure_zero(keys.seal_key.data(), keys.seal_key.size());
  return sealed;
}

std::optional<std::vector<std::uint8_t>> open_share_signal(const ShareCredentials& credentials,
                                                           std::string_view associated_data,
                                                           std::span<const std::uint8_t> sealed) {
  auto keys = signal_keys(credentials);
  auto opened = rendezvous::open_sealed(keys, rendezvous::bytes_of(associated_data), sealed);
  // Runs before the result is looked at, so the key copy is wiped after a failed opening too.
  crypto::secure_zero(keys.seal_key.data(), keys.seal_key.size());
  return opened;
}

std::vector<std::uint8_t> encode_signal_msg(std::string_view sdp) {
  const auto text = codec::to_json(SignalMsg{std::string(sdp)});
  return {text.begin(), text.end()};
}

std::optional<std::string> read_signal_msg(std::span<const std::uint8_t> plaintext) {
  auto msg =
      codec::from_json<SignalMsg>(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!msg) return std::nullopt;
  return std::move(msg->sdp);
}

}  // namespace vhb::share_link
