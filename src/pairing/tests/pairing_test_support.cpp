/*
 * Builds the devices, prompts, endpoints, offers and streams that the pairing tests share. An
 * offer can be split into separately encoded map entries, put back together as a CBOR map and
 * turned into a link, so a test can change the payload between any two steps. Setup that fails
 * throws, since these helpers return values and cannot use gtest's fatal assertions.
 */
#include "pairing/tests/pairing_test_support.hpp"

#include <stdexcept>

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "crypto/random.hpp"
#include "rt/pipe.hpp"
#include "rt/sleep.hpp"
#include "session/capabilities.hpp"

namespace vhb::pairing::test {

using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;
using transport::TransportKind;

Device make_device(const std::string& name) {
  auto identity = identity::generate_identity(name, identity::DeviceType::Desktop, identity::Platform::Linux);
  if (!identity) throw std::runtime_error("identity: " + identity.error().display());
  // The config has to be made before the return below, which moves the identity away.
  auto config = session::HandshakeConfig::create(*identity, session::local_capabilities());
  if (!config) throw std::runtime_error(config.error().display());
  return Device{std::move(*identity), std::move(*config)};
}

// The false given here would be the answer only if the wait on unanswered_ ended.
std::shared_ptr<RecordingPrompt> RecordingPrompt::never() {
  auto prompt = std::make_shared<RecordingPrompt>(false);
  prompt->never_ = true;
  return prompt;
}

rt::Task<bool> RecordingPrompt::confirm(identity::DeviceInfo peer, std::string sas) {
  // Recorded before any waiting, so a test can see the question while the answer is still
  // outstanding.
  questions.push_back({std::move(peer), std::move(sas)});
  if (never_) co_await unanswered_.wait();
  if (delay_ > rt::Duration::zero()) co_await rt::sleep_for(delay_);
  co_return answer_;
}

PeerEndpoint tcp_endpoint(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  return {TransportKind::Tcp, PeerAddress::socket(SocketAddress::v4(ip, port))};
}

PeerEndpoint quic_endpoint(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  return {TransportKind::Quic, PeerAddress::socket(SocketAddress::v4(ip, port))};
}

PeerEndpoint usb_endpoint(std::string path) { return {TransportKind::Usb, PeerAddress::usb(std::move(path))}; }

// The offer is in no pending list, so a host would not know its id. Id and secret are random on
// each call, the expiry is fixed, and host_id stays unset.
PairingOfferPayload sample_offer(const identity::DeviceInfo& host, std::vector<PeerEndpoint> hints) {
  PairingOfferPayload offer;
  offer.v = kOfferVersion;
  const auto id = crypto::random_array<kPairingIdSize>();
  offer.id.assign(id.begin(), id.end());
  const auto secret = crypto::random_array<kPairingSecretSize>();
  offer.secret.assign(secret);
  offer.host_key = host.public_key;
  offer.host_name = host.device_name;
  offer.hints = std::move(hints);
  offer.expires_at = 1'900'000'000;
  return offer;
}

namespace {

template <class T>
CborEntry entry(std::string key, const T& value) {
  return {std::move(key), codec::to_cbor(value)};
}

// Writes a CBOR byte string explicitly instead of leaving the form to to_cbor.
CborEntry bytes_entry(std::string key, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  codec::CborWriter w(out);
  w.bytes(bytes);
  return {std::move(key), std::move(out)};
}

}  // namespace

std::vector<CborEntry> offer_entries(const PairingOfferPayload& offer) {
  std::vector<CborEntry> entries;
  entries.push_back(entry("v", offer.v));
  entries.push_back(bytes_entry("id", offer.id));
  entries.push_back(bytes_entry("host_key", offer.host_key));
  entries.push_back(bytes_entry("secret", offer.secret.span()));
  entries.push_back(entry("hints", offer.hints));
  entries.push_back(entry("expires_at", offer.expires_at));
  entries.push_back(entry("host_name", offer.host_name));
  // Left out entirely when unset, not written as null.
  if (offer.host_id) entries.push_back(entry("host_id", identity::encode_device_id(*offer.host_id)));
  return entries;
}

// Writes entries in the given order without sorting or removing duplicates, so malformed maps can
// be built on purpose. Each value must already be one complete CBOR item, or the count in the
// header no longer fits.
std::vector<std::uint8_t> cbor_map(const std::vector<CborEntry>& entries) {
  std::vector<std::uint8_t> out;
  codec::CborWriter w(out);
  w.begin_map(entries.size());
  for (const auto& e : entries) {
    w.key(e.key);
    w.raw(e.value);
  }
  return out;
}

std::string link_of(std::span<const std::uint8_t> payload) {
  return std::string(kPairingLinkPrefix) + codec::base64url_encode_nopad(payload);
}

// Gives two connected, encrypted session streams without running a handshake.
StreamPair sealed_stream_pair(const session::SessionId& id) {
  auto [a, b] = rt::duplex_pipe(1 << 20);
  const auto k1 = crypto::random_array<32>();
  const auto k2 = crypto::random_array<32>();
  noise::TransportCiphers ca, cb;
  // Keys are set crosswise: k1 seals a to b and k2 seals b to a, so each end's send key is the
  // other's receive key. Both ends must also share the session id.
  ca.send.initialize_key(k1);
  cb.receive.initialize_key(k1);
  cb.send.initialize_key(k2);
  ca.receive.initialize_key(k2);
  transport::TransportStream sa{std::move(a.reader), std::move(a.writer), 1};
  transport::TransportStream sb{std::move(b.reader), std::move(b.writer), 1};
  return {session::SessionStream::standalone(session::kNoCapabilityKind, std::move(sa), std::move(ca), id),
          session::SessionStream::standalone(session::kNoCapabilityKind, std::move(sb), std::move(cb), id)};
}

}  // namespace vhb::pairing::test
