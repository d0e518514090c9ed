/*
 * Accepts connections and carries each one from an unauthenticated peer to a finished pairing or
 * an adopted session. accept_loop spawns accept_inbound_connection per connection, which takes a
 * permit, waits for the first stream, reads its preface and branches on the purpose. The permit
 * bounds unauthenticated connections: a pairing settles it, a session drops it once the handshake
 * succeeds, and when none is free an older holder may be displaced through its give-way callback.
 * The waits before the branch have a deadline, so a silent peer does not hold its permit for good.
 */
#include "node/inbound.hpp"

#include <array>
#include <set>

#include "log/log.hpp"
#include "log/log_rate_limiter.hpp"
#include "node/node.hpp"
#include "node/pairing_branch.hpp"
#include "rt/clock.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "session/session_handshake.hpp"
#include "transport/peer_endpoint.hpp"
#include "transport_tcp/socket_endpoint.hpp"

namespace vhb::node {

rt::Task<boost::system::result<session::StreamPurpose, PrefaceError>> read_preface(rt::AsyncReader& stream) {
  std::array<std::uint8_t, session::kStreamPrefaceSize> bytes{};
  auto read = co_await rt::read_exact(stream, bytes);
  if (!read) co_return PrefaceError::read(read.error().message());
  if (!std::equal(session::kStreamMagic.begin(), session::kStreamMagic.end(), bytes.begin())) {
    co_return PrefaceError::bad_magic();
  }
  const std::uint8_t purpose = bytes[4];
  // The range is checked before the cast, so only 1 to 3 become a StreamPurpose: byte 0 or 4 gives
  // an error naming the byte, while 3 passes here and is left for the handler to turn away.
  if (purpose < 1 || purpose > 3) co_return PrefaceError::unknown_purpose(purpose);
  co_return static_cast<session::StreamPurpose>(purpose);
}

rt::Task<void> accept_loop(std::weak_ptr<Node> node, rt::CancellationToken cancel,
                           std::shared_ptr<transport::Listener> listener) {
  for (;;) {
    auto accepted = co_await rt::with_cancel(cancel, listener->accept());
    if (!accepted) co_return;   // cancelled
    if (!*accepted) co_return;  // the listener failed: it is not asked again
    // Locked only once a connection is there, so a loop waiting in accept does not keep the node
    // alive.
    auto strong = node.lock();
    if (!strong) co_return;
    // Copied out first: the order in which call arguments are evaluated is unspecified, so
    // strong->executor inside the call below could read a pointer already moved from.
    auto ex = strong->executor;
    rt::spawn(std::move(ex), accept_inbound_connection(std::move(strong), std::move(**accepted)));
  }
}

namespace {

// The port is left out, so connections from one address share a key; an endpoint that is not a
// socket address has none.
std::optional<boost::asio::ip::address> limiter_key(const transport::PeerEndpoint& remote) {
  const auto* socket = remote.address.get_if<transport::PeerAddress::Socket>();
  if (!socket) return std::nullopt;
  return transport_tcp::to_asio_endpoint(socket->addr).address();
}

rt::Task<void> close_with(const std::shared_ptr<transport::Connection>& connection, std::string_view reason) {
  std::string text(reason);
  co_await connection->close(std::move(text));
}

// Owns the connection because it is spawned and nobody waits for it; close_with takes a reference
// and is for callers that hold the connection while they wait.
rt::Task<void> close_owned(std::shared_ptr<transport::Connection> connection, std::string_view reason) {
  co_await close_with(connection, reason);
}

// A newcomer found every permit out and this connection, not yet past its
// preface, gave way: it is closed as a refused one is. The handler then
// sees its connection end wherever it waits, and ends; its permit is
// already back. A peer could make this happen at will: one line a second.
PreauthLimiter::GiveWay give_way_by_closing(rt::Executor ex, std::shared_ptr<transport::Connection> connection) {
  return [ex = std::move(ex), connection = std::move(connection)] {
    static log::LogRateLimiter lines;
    if (const auto verdict = lines.admit(rt::clock().now()); verdict.emit) {
      VHB_LOG_DEBUG(kLogTarget, "unauthenticated connection gave way",
                    log::field("remote", transport::to_string(connection->remote_endpoint())),
                    log::field("suppressed", verdict.suppressed));
    }
    rt::spawn(ex, close_owned(connection, kBusyReason));
  };
}

}  // namespace

std::function<PreauthLimiter::Preference()> trusted_addresses_of(trust::TrustStore trust) {
  return [trust = std::move(trust)]() -> PreauthLimiter::Preference {
    // Filled once each time the limiter asks, then shared by the returned test, so checking many
    // addresses does not read the trust store again. Blocked devices are left out and get no
    // preference.
    auto addresses = std::make_shared<std::set<boost::asio::ip::address>>();
    for (const auto& device : trust.list()) {
      if (device.blocked) continue;
      for (const auto& endpoint : device.endpoints)
        if (auto key = limiter_key(endpoint)) addresses->insert(*key);
    }
    return [addresses](const boost::asio::ip::address& ip) {
      // A dual-stack listener sees an IPv4 peer as ::ffff:a.b.c.d.
      if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        return addresses->contains(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()));
      return addresses->contains(ip);
    };
  };
}

rt::Task<void> accept_inbound_connection(std::shared_ptr<Node> node,
                                         std::shared_ptr<transport::Connection> connection) {
  const rt::Instant accepted_at = rt::clock().now();
  const transport::PeerEndpoint remote = connection->remote_endpoint();
  auto admitted = node->preauth->admit(limiter_key(remote), give_way_by_closing(node->executor, connection));
  if (!admitted) {
    VHB_LOG_DEBUG(kLogTarget, "too many unauthenticated connections",
                  log::field("remote", transport::to_string(remote)));
    co_await close_with(connection, kBusyReason);
    co_return;
  }
  // The callback only logs and spawns the close of the connection that gave way, so the newcomer
  // does not wait for it.
  if (admitted->displaced) admitted->displaced();
  std::optional<PreauthPermit> permit(std::move(admitted->permit));
  const rt::Duration limit = session::handshake_deadline(connection->kind());

  auto first = co_await rt::with_deadline(node->cancel, limit, connection->accept_stream());
  if (!first && first.error() == rt::DeadlineError::cancelled) co_return;  // shutting down: no reason given
  if (!first || !*first) {
    co_await close_with(connection, kNoFirstStreamReason);
    co_return;
  }
  transport::TransportStream stream = std::move(**first);

  // This read runs under the limit but not under the node's token, so a shutdown does not cut it
  // short.
  auto purpose = co_await rt::with_deadline(rt::never_cancelled(), limit, read_preface(*stream.reader));
  if (!purpose || !*purpose || **purpose == session::StreamPurpose::FeatureStream) {
    co_await close_with(connection, kBadPrefaceReason);
    co_return;
  }

  if (**purpose == session::StreamPurpose::Pairing) {
    // The user may be deciding: a pairing never gives way.
    permit->settle();
    co_await run_pairing_branch(node, connection, std::move(stream));
    co_await rt::sleep_for(kPairingClosePause);
    co_await close_with(connection, kPairingFinishedReason);
    co_return;
  }

  auto verifier = node->connections->trust_store_verifier();
  auto handshake = session::accept_session_handshake(connection, std::move(stream), node->hello, std::move(verifier));
  auto established =
      co_await session::with_handshake_deadline(connection, node->cancel, std::move(handshake), kHandshakeRefusalPause);
  if (!established) {
    VHB_LOG_INFO(kLogTarget, "inbound session refused", log::field("error", established.error().display()),
                 log::field("remote", transport::to_string(remote)));
    co_return;
  }
  permit.reset();  // authenticated: no longer counts against the limiter
  session::Session session = std::move(*established);
  // Needs the peer's id, so it comes before the session is moved into adopt_session. Its result is
  // dropped: a failure reported here does not cost the peer its session.
  auto remembering = node->trust.async_remember_endpoint(session.peer().device_id, std::nullopt);
  (void)co_await std::move(remembering);
  (void)node->connections->adopt_session(std::move(session), accepted_at);
}

}  // namespace vhb::node
