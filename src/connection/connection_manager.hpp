#pragma once
// The node's one authority on which session serves each trusted device. It
// keeps every device's current session and connection state, settles which
// session wins when a second one arrives (so that two devices dialling each
// other keep the same one), retires the loser after a grace period, watches
// each current session until it ends, closes the sessions of devices that are
// blocked or removed from the trust store, and dials devices: one pass over a
// device's endpoints (dial_device) or passes with back-off (connect).
//
// Shared by reference counting; the tasks it spawns hold it weakly and end
// when it is gone. Its tables belong to the network thread; the session
// table alone has a short lock, never held across a wait, as the trust
// store's change hook reads it from a worker-pool thread.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connection/connection_error.hpp"
#include "connection/connection_event.hpp"
#include "connection/connection_state.hpp"
#include "connection/endpoint_source.hpp"
#include "connection/reachability.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/semaphore.hpp"
#include "session/session.hpp"
#include "session/session_handshake.hpp"
#include "transport/transport_registry.hpp"
#include "trust/trust_store.hpp"

namespace vhb::connection {

inline constexpr std::string_view kLogTarget = "vhb_connection";

// How long a superseded session may go on before it is closed.
inline constexpr std::chrono::seconds kSupersededGrace{10};
// The whole of ConnectionManager::connect, across its passes.
inline constexpr std::chrono::seconds kConnectDeadline{90};

// Whether a connect run heeds what the manager remembers of a device it
// could not reach or that said goodbye.
enum class Recall { Heed, Resume };

// Close reasons this manager gives.
inline constexpr std::string_view kSupersededReason = "superseded";
inline constexpr std::string_view kStaleInboundReason = "disconnected";
inline constexpr std::string_view kUserDisconnectReason = "disconnected by user";
inline constexpr std::string_view kShutdownReason = "shutting down";
// How the session of a peer that shut down ends here.
inline constexpr std::string_view kPeerShutdownReason = "peer closed: shutting down";
inline constexpr std::string_view kTrustRevokedReason = "trust revoked";
inline constexpr std::string_view kDeviceBlockedReason = "device blocked";
inline constexpr std::string_view kDialHandshakeFailedReason = "handshake failed";
inline constexpr std::string_view kUnexpectedDeviceReason = "unexpected device";
// A live session whose peer did not answer before new work went on it.
inline constexpr std::string_view kPeerSilentReason = "keepalive timeout";

class ConnectionManager : public std::enable_shared_from_this<ConnectionManager> {
  struct Private {};

 public:
  // Registers the trust store hook that puts changed grants on live sessions
  // and starts the trust watch on `ex` (blocked and removed devices lose their
  // sessions). `local` is this device's identity and capability map as the
  // session handshake takes them.
  static std::shared_ptr<ConnectionManager> create(rt::Executor ex,
                                                   std::shared_ptr<const transport::TransportRegistry> registry,
                                                   session::SharedHandshakeConfig local, trust::TrustStore trust);

  ConnectionManager(Private, rt::Executor ex, std::shared_ptr<const transport::TransportRegistry> registry,
                    session::SharedHandshakeConfig local, trust::TrustStore trust);
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // ---- endpoints and dial locks ------------------------------------------

  // Replaces the installed source.
  void set_endpoint_source(EndpointSource source);
  // Replaces the source of local-network sightings (none: never heard there).
  void set_sighting_source(SightingSource source);
  // The device's stored endpoints (most recently successful first), then what
  // the source reports, without duplicates.
  std::vector<transport::PeerEndpoint> endpoints_for(const identity::DeviceId& device) const;
  // The device's lock, created on first use; held by one dial at a time.
  // Drops the locks of other devices that nobody holds any more.
  std::shared_ptr<rt::AsyncMutex> dial_lock(const identity::DeviceId& device);

  // ---- connection states ----------------------------------------------------

  // Disconnected for a device never seen (no entry is made).
  ConnectionState state(const identity::DeviceId& device) const;
  // Applies the change and publishes StateChanged; a change outside the
  // expected ones is logged "state transition coerced"; a change to the
  // current state does nothing.
  void transition(const identity::DeviceId& device, ConnectionState next);
  rt::BroadcastReceiver<ConnectionEvent> subscribe() const;
  // Whether the device last refused our session because it no longer trusts
  // this device; cleared when a session with it comes up.
  bool removed_us(const identity::DeviceId& device) const { return reachability_.removed_us(device); }

  // ---- sessions ---------------------------------------------------------------

  // The device's current session while it is open.
  std::optional<session::Session> session(const identity::DeviceId& device) const;

  // Takes over a freshly handshaken session and gives the session that now
  // serves its device. `accepted_at` is when the inbound handler began on the
  // connection (none for dialled sessions): an inbound session that began at
  // or before the device's last explicit close is closed at once. A second
  // session of the device is settled by the supersede rule; the loser is
  // closed after 10 s unless it ends first, or unless the peer no longer
  // answers on the winner (it started again and holds only the newcomer):
  // the winner is then closed and the loser serves the device. A device that is no longer trusted
  // or is blocked loses every session (judged by what the trust store holds
  // in memory: adopting touches no file; the caller has remembered the
  // device's endpoint and last-seen time on the store's lane). Never waits
  // for a close.
  session::Session adopt_session(session::Session session, std::optional<rt::Instant> accepted_at = std::nullopt);
  // A session this node set up over a cable counts as initiated here.
  session::Session adopt_usb_session(session::Session session);

  // The check every session handshake of this node runs.
  std::shared_ptr<session::PeerVerifier> trust_store_verifier() const;

  // Closes the device's current and superseded sessions with `reason`, marks
  // the instant, then moves the device to `state`.
  rt::Task<void> close_device(identity::DeviceId device, std::string reason, ConnectionState state);
  // The user's disconnect: "disconnected by user", Disconnected.
  rt::Task<void> disconnect(identity::DeviceId device);
  // Shutdown: closes every session with "shutting down"; no state changes.
  rt::Task<void> close_all();

  // ---- dialling ----------------------------------------------------------------

  // One pass: the live session if there is one and its peer answers (a
  // session it does not answer on is closed); otherwise the device's
  // endpoints raced in order, the first connection put through the session
  // handshake, the peer checked to be the device; a failed handshake or
  // another device drops that endpoint and races the rest.
  rt::Task<ConnectionResult<session::Session>> dial_device(identity::DeviceId device, rt::CancellationToken cancel);
  // Passes until one succeeds, the device is not trusted or blocked, `attempts`
  // passes were made or 90 s have passed; between passes a growing delay.
  // A device whose last connect found nothing answering, and that has not
  // been heard from since, is answered with that error at once for a short
  // while, and then with one pass (see Reachability). A run that resumes
  // work the device was doing a moment ago (`Recall::Resume`) makes all its
  // passes: what is remembered predates that session, and a device that
  // said goodbye mid-send is worth waiting for while it starts again.
  rt::Task<ConnectionResult<session::Session>> connect(identity::DeviceId device, rt::CancellationToken cancel,
                                                       std::uint32_t attempts, Recall recall = Recall::Heed);
  // The same with the overall deadline `total`.
  rt::Task<ConnectionResult<session::Session>> connect_device(identity::DeviceId device, rt::CancellationToken cancel,
                                                              rt::Duration total, std::uint32_t attempts,
                                                              Recall recall = Recall::Heed);

  // ---- what the parts of the manager share ------------------------------------

  const trust::TrustStore& trust() const { return trust_; }
  const session::SharedHandshakeConfig& local() const { return local_; }
  const transport::TransportRegistry& registry() const { return *registry_; }
  const rt::Executor& executor() const { return ex_; }

  // Whether this node initiated the session (dialled it, or got it over a cable).
  bool initiated_here(const session::SessionId& id) const;
  // The sessions that lost to another and are waiting to be retired.
  std::vector<session::Session> superseded_sessions() const;

 private:
  friend struct ManagerTasks;

  void note_initiated(const session::SessionId& id);
  void forget_initiated(const session::SessionId& id);
  void publish(ConnectionEvent event) const;
  void start_trust_watch();
  void refresh_session_grants(const trust::TrustChange& change);
  void forget_superseded(const session::SessionId& id);
  // Makes the superseded `loser` the device's session in the place of `gone`
  // (to be closed); false when another session has taken that place meanwhile.
  bool reinstate(const session::Session& loser, const session::Session& gone);
  rt::Task<std::optional<session::Session>> answering_session(identity::DeviceId device, rt::CancellationToken cancel);
  // The passes of connect_device, its run having begun at `started`.
  rt::Task<ConnectionResult<session::Session>> connect_passes(identity::DeviceId device, rt::CancellationToken cancel,
                                                              rt::Duration total, std::uint32_t attempts,
                                                              rt::Instant started);
  rt::Task<ConnectionResult<session::Session>> dial_endpoints(identity::DeviceId device,
                                                              std::vector<transport::PeerEndpoint> remaining,
                                                              rt::CancellationToken cancel);
  // After the session has ended: leaves the table and reports the end, unless
  // a newer session or an explicit close took its place.
  void session_ended(const session::Session& session, const std::string& reason);

  rt::Executor ex_;
  std::shared_ptr<const transport::TransportRegistry> registry_;
  session::SharedHandshakeConfig local_;
  trust::TrustStore trust_;
  // Sending changes nothing a reader of the manager sees.
  mutable rt::BroadcastSender<ConnectionEvent> events_{kConnectionEventCapacity};
  // Ends the manager's own tasks when it is released.
  rt::CancellationToken tasks_;

  // The network thread's tasks and the trust store's change hook, which runs
  // on a worker-pool thread after a change made on the store's lane, both
  // look up the current sessions.
  mutable std::mutex sessions_mutex_;
  std::map<identity::DeviceId, session::Session> sessions_;
  // The rest is touched by the manager's tasks and callers on the network
  // thread alone: no lock.
  EndpointSource endpoint_source_;
  SightingSource sighting_source_;
  Reachability reachability_;
  std::set<session::SessionId> initiated_;
  std::vector<session::Session> superseded_;
  std::map<identity::DeviceId, rt::Instant> closed_at_;
  std::map<identity::DeviceId, ConnectionState> states_;
  std::map<identity::DeviceId, std::shared_ptr<rt::AsyncMutex>> dial_locks_;
};

}  // namespace vhb::connection
