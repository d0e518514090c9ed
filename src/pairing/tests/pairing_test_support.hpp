#pragma once
// What the pairing tests share: devices with their handshake configuration,
// prompts that record what they were asked, endpoints, and offer links built
// entry by entry so that a test can bend one field at a time.
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "identity/local_identity.hpp"
#include "pairing/pairing_offer.hpp"
#include "pairing/pairing_prompt.hpp"
#include "rt/clock.hpp"
#include "rt/event.hpp"
#include "session/session_handshake.hpp"
#include "session/session_stream.hpp"
#include "testing/drive.hpp"
#include "transport/peer_endpoint.hpp"

namespace vhb::pairing::test {

struct Device {
  identity::LocalIdentity identity;
  session::SharedHandshakeConfig config;
  const identity::DeviceInfo& info() const { return identity.info; }
};

Device make_device(const std::string& name);

// Answers with `answer`, after `delay` of the current clock; or, with
// `never`, not at all. Remembers every question.
class RecordingPrompt final : public PairingPrompt {
 public:
  struct Question {
    identity::DeviceInfo peer;
    std::string sas;
  };

  explicit RecordingPrompt(bool answer, rt::Duration delay = rt::Duration::zero()) : answer_(answer), delay_(delay) {}
  static std::shared_ptr<RecordingPrompt> never();

  rt::Task<bool> confirm(identity::DeviceInfo peer, std::string sas) override;

  std::vector<Question> questions;

 private:
  bool answer_;
  rt::Duration delay_;
  bool never_ = false;
  rt::Event unanswered_;
};

transport::PeerEndpoint tcp_endpoint(std::array<std::uint8_t, 4> ip, std::uint16_t port);
transport::PeerEndpoint quic_endpoint(std::array<std::uint8_t, 4> ip, std::uint16_t port);
transport::PeerEndpoint usb_endpoint(std::string path);

// An offer as the pending table makes it, without the table.
PairingOfferPayload sample_offer(const identity::DeviceInfo& host, std::vector<transport::PeerEndpoint> hints);

// One map entry of an offer's CBOR: the key and the value's CBOR bytes.
struct CborEntry {
  std::string key;
  std::vector<std::uint8_t> value;
};

// The offer's seven (or eight) entries in their written order.
std::vector<CborEntry> offer_entries(const PairingOfferPayload& offer);
// A definite map of the entries, as they are.
std::vector<std::uint8_t> cbor_map(const std::vector<CborEntry>& entries);
// The prefix and the URL-safe base64 of `payload`.
std::string link_of(std::span<const std::uint8_t> payload);

// A single-threaded context under the test clock.
struct ClockFixture {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  // How long the test clock waits for real I/O (sockets, processes) before it moves on.
  std::chrono::milliseconds real_grace{0};

  template <class T>
  T run(rt::Task<T> t) {
    return vhb::testing::block_on(ioc, clock, std::move(t), real_grace);
  }
};

// Two sealed streams over an in-memory pipe, keyed alike, as a pairing handshake leaves them.
struct StreamPair {
  session::SessionStream a;
  session::SessionStream b;
};
StreamPair sealed_stream_pair(const session::SessionId& id);

}  // namespace vhb::pairing::test
