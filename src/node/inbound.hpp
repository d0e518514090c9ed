#pragma once
// Inbound connections: one accept loop per listener, and per connection a
// detached handler that takes a pre-authentication permit, reads the
// connection preface from the peer's first stream and runs the pairing or the
// session responder on it.
#include <memory>
#include <string>
#include <string_view>

#include "node/preauth_limiter.hpp"
#include "rt/byte_stream.hpp"
#include "rt/cancellation.hpp"
#include "rt/task.hpp"
#include "session/stream_preface.hpp"
#include "transport/transport.hpp"
#include "trust/trust_store.hpp"

namespace vhb::node {

class Node;

// Close reasons of refused inbound connections.
inline constexpr std::string_view kBusyReason = "busy";
inline constexpr std::string_view kNoFirstStreamReason = "no first stream";
inline constexpr std::string_view kBadPrefaceReason = "bad preface";
inline constexpr std::string_view kPairingFinishedReason = "pairing finished";
// The pause between a pairing's outcome and the close, so that the peer reads
// the last pairing message before the connection goes.
inline constexpr std::chrono::milliseconds kPairingClosePause{200};
// The pause before a failed session handshake closes the connection, so that
// the refusal reaches the peer first.
inline constexpr std::chrono::milliseconds kHandshakeRefusalPause{50};

// What a first stream's preface names: 1 session, 2 pairing, 3 no purpose of
// a new connection; or why it could not be read.
class PrefaceError {
 public:
  PrefaceError() = default;
  static PrefaceError read(std::string text) { return PrefaceError(std::move(text)); }
  static PrefaceError bad_magic() { return PrefaceError("bad magic"); }
  static PrefaceError unknown_purpose(std::uint8_t byte) {
    return PrefaceError("unknown stream purpose " + std::to_string(byte));
  }
  const std::string& display() const { return text_; }

 private:
  explicit PrefaceError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

rt::Task<boost::system::result<session::StreamPurpose, PrefaceError>> read_preface(rt::AsyncReader& stream);

// Serves `listener` until the token fires, its first accept error, or the
// node is gone.
rt::Task<void> accept_loop(std::weak_ptr<Node> node, rt::CancellationToken cancel,
                           std::shared_ptr<transport::Listener> listener);

// The addresses of every trusted device's stored endpoints, read when the
// limiter asks: connections from them give way to a newcomer last.
std::function<PreauthLimiter::Preference()> trusted_addresses_of(trust::TrustStore trust);

// One inbound connection, from the permit to its hand-over or refusal. Until
// its preface is read (and through a session handshake) it gives way to a
// newcomer that finds every permit out; a pairing does not.
rt::Task<void> accept_inbound_connection(std::shared_ptr<Node> node, std::shared_ptr<transport::Connection> connection);

}  // namespace vhb::node
