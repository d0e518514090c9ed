#include "connection/connection_manager.hpp"

#include <algorithm>

#include "connection/supersede_rule.hpp"
#include "connection/trust_store_verifier.hpp"
#include "session/control_stream.hpp"
#include "log/log.hpp"
#include "rt/clock.hpp"
#include "rt/event.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::connection {

using identity::DeviceId;
using session::Session;

// The manager's background tasks. Each holds the manager weakly and ends
// quietly once it is gone.
struct ManagerTasks {
  using Weak = std::weak_ptr<ConnectionManager>;

  // Waits until the session has ended or `stop` fires; true when it ended.
  static rt::Task<bool> wait_session_end(Session session, rt::CancellationToken stop) {
    const rt::CancellationToken either = stop.child();
    const auto link = session.cancel().on_cancel([either] { either.cancel(); });
    rt::Event never_set;
    (void)co_await never_set.wait(either);
    co_return session.cancel().is_cancelled();
  }

  static rt::Task<void> supervise_session(Weak weak, Session session, rt::CancellationToken stop) {
    const bool ended = co_await wait_session_end(session, stop);
    if (!ended) co_return;
    const std::string reason = session.close_reason();
    if (auto manager = weak.lock()) manager->session_ended(session, reason);
  }

  // When the session that `loser` lost to is one its peer no longer answers
  // on, that one goes and `loser` serves the device: the peer started again
  // and dialled anew, so the newcomer is the only session it has. True then.
  static rt::Task<bool> replace_silent_winner(Weak weak, Session loser) {
    const DeviceId device = loser.peer().device_id;
    std::optional<Session> winner;
    if (auto manager = weak.lock()) winner = manager->session(device);
    if (!winner || winner->same_as(loser)) co_return false;
    auto asking = session::peer_answers(*winner, loser.cancel());
    if (co_await std::move(asking)) co_return false;
    auto manager = weak.lock();
    if (!manager || loser.is_closed()) co_return false;
    // Taking its place first: the winner's end is then not reported as the
    // device's.
    if (!manager->reinstate(loser, *winner)) co_return false;
    manager.reset();
    std::string reason(kPeerSilentReason);
    co_await winner->close(std::move(reason));
    co_return true;
  }

  static rt::Task<void> retire_superseded(Weak weak, Session loser) {
    const rt::Instant retire_at = rt::clock().now() + kSupersededGrace;
    auto replacing = replace_silent_winner(weak, loser);
    if (co_await std::move(replacing)) co_return;
    const rt::Duration grace = std::max<rt::Duration>(retire_at - rt::clock().now(), rt::Duration::zero());
    const rt::WaitStatus waited = co_await rt::sleep_for(grace, loser.cancel());
    if (waited == rt::WaitStatus::ready) {
      std::string reason(kSupersededReason);
      co_await loser.close(std::move(reason));
    } else {
      (void)loser.close_reason();  // it ended by itself; why does not matter here
    }
    if (auto manager = weak.lock()) {
      manager->forget_superseded(loser.session_id());
      manager->forget_initiated(loser.session_id());
    }
  }

  static rt::Task<void> follow_name(trust::TrustStore trust, DeviceId device, std::string name) {
    auto following = trust.async_follow_announced_name(device, std::move(name));
    (void)co_await std::move(following);
  }

  static rt::Task<void> remember_seen(trust::TrustStore trust, DeviceId device) {
    auto remembering = trust.async_remember_endpoint(device, std::nullopt);
    (void)co_await std::move(remembering);
  }

  static rt::Task<void> close_stale_session(Session session) {
    std::string reason(kStaleInboundReason);
    co_await session.close(std::move(reason));
  }

  // `orphan` is the session of the pair just settled that is in neither
  // table, so that closing the device would not reach it.
  static rt::Task<void> close_untrusted_device(Weak weak, DeviceId device, std::string reason, ConnectionState state,
                                               session::SessionId refused, std::optional<Session> orphan) {
    if (auto manager = weak.lock()) {
      std::string why = reason;
      co_await manager->close_device(device, std::move(why), state);
    }
    if (orphan) co_await orphan->close(std::move(reason));
    // No supervision ever starts for these two, so their ids leave the set here.
    if (auto manager = weak.lock()) {
      manager->forget_initiated(refused);
      if (orphan) manager->forget_initiated(orphan->session_id());
    }
  }

  static rt::Task<void> trust_watch_loop(Weak weak, rt::BroadcastReceiver<trust::TrustChange> changes,
                                         rt::CancellationToken stop) {
    for (;;) {
      auto next = co_await changes.recv(stop);
      if (!next) {
        if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
        co_return;  // the store is gone, or so is the manager
      }
      auto manager = weak.lock();
      if (!manager) co_return;
      const trust::TrustChange change = *next;
      if (change.kind == trust::TrustChangeKind::Blocked) {
        std::string reason(kDeviceBlockedReason);
        co_await manager->close_device(change.device_id, std::move(reason), ConnectionState::Blocked);
      } else if (change.kind == trust::TrustChangeKind::Removed) {
        std::string reason(kTrustRevokedReason);
        co_await manager->close_device(change.device_id, std::move(reason), ConnectionState::Disconnected);
      }
    }
  }
};

std::shared_ptr<ConnectionManager> ConnectionManager::create(
    rt::Executor ex, std::shared_ptr<const transport::TransportRegistry> registry, session::SharedHandshakeConfig local,
    trust::TrustStore trust) {
  auto manager = std::make_shared<ConnectionManager>(Private{}, std::move(ex), std::move(registry), std::move(local),
                                                     std::move(trust));
  std::weak_ptr<ConnectionManager> weak = manager;
  manager->trust_.add_hook([weak](const trust::TrustChange& change) {
    if (auto m = weak.lock()) m->refresh_session_grants(change);
  });
  manager->start_trust_watch();
  return manager;
}

ConnectionManager::ConnectionManager(Private, rt::Executor ex,
                                     std::shared_ptr<const transport::TransportRegistry> registry,
                                     session::SharedHandshakeConfig local, trust::TrustStore trust)
    : ex_(std::move(ex)), registry_(std::move(registry)), local_(std::move(local)), trust_(std::move(trust)) {}

ConnectionManager::~ConnectionManager() { tasks_.cancel(); }

void ConnectionManager::start_trust_watch() {
  auto changes = trust_.subscribe();
  auto loop = ManagerTasks::trust_watch_loop(weak_from_this(), std::move(changes), tasks_);
  rt::spawn(ex_, std::move(loop));
}

// ---- endpoints and dial locks ------------------------------------------------

void ConnectionManager::set_endpoint_source(EndpointSource source) { endpoint_source_ = std::move(source); }

void ConnectionManager::set_sighting_source(SightingSource source) { sighting_source_ = std::move(source); }

std::vector<transport::PeerEndpoint> ConnectionManager::endpoints_for(const DeviceId& device) const {
  std::vector<transport::PeerEndpoint> endpoints;
  if (auto stored = trust_.get(device)) endpoints = std::move(stored->endpoints);
  if (endpoint_source_) {
    auto found = endpoint_source_(device);
    endpoints.insert(endpoints.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return without_duplicates(std::move(endpoints));
}

std::shared_ptr<rt::AsyncMutex> ConnectionManager::dial_lock(const DeviceId& device) {
  std::erase_if(dial_locks_, [&](const auto& entry) { return entry.first != device && entry.second.use_count() == 1; });
  auto& slot = dial_locks_[device];
  if (!slot) slot = std::make_shared<rt::AsyncMutex>();
  return slot;
}

// ---- connection states ---------------------------------------------------------

ConnectionState ConnectionManager::state(const DeviceId& device) const {
  const auto it = states_.find(device);
  return it == states_.end() ? ConnectionState::Disconnected : it->second;
}

void ConnectionManager::transition(const DeviceId& device, ConnectionState next) {
  const auto it = states_.find(device);
  const ConnectionState current = it == states_.end() ? ConnectionState::Disconnected : it->second;
  if (current == next) return;
  if (!is_allowed_transition(current, next)) {
    VHB_LOG_DEBUG(kLogTarget, "state transition coerced", log::field("cur", current), log::field("next", next));
  }
  states_.insert_or_assign(device, next);
  publish(ConnectionEvent{ConnectionEvent::StateChanged{device, next}});
}

rt::BroadcastReceiver<ConnectionEvent> ConnectionManager::subscribe() const { return events_.subscribe(); }

void ConnectionManager::publish(ConnectionEvent event) const {
  // Nobody listening is fine: the event is dropped.
  (void)events_.send(std::move(event));
}

// ---- sessions -------------------------------------------------------------------

std::optional<Session> ConnectionManager::session(const DeviceId& device) const {
  std::lock_guard lock(sessions_mutex_);
  const auto it = sessions_.find(device);
  if (it == sessions_.end() || it->second.is_closed()) return std::nullopt;
  return it->second;
}

bool ConnectionManager::initiated_here(const session::SessionId& id) const { return initiated_.contains(id); }

void ConnectionManager::note_initiated(const session::SessionId& id) { initiated_.insert(id); }

void ConnectionManager::forget_initiated(const session::SessionId& id) { initiated_.erase(id); }

std::vector<Session> ConnectionManager::superseded_sessions() const { return superseded_; }

void ConnectionManager::forget_superseded(const session::SessionId& id) {
  std::erase_if(superseded_, [&](const Session& s) { return s.session_id() == id; });
}

Session ConnectionManager::adopt_session(Session incoming, std::optional<rt::Instant> accepted_at) {
  const DeviceId device = incoming.peer().device_id;
  std::optional<Session> winner;
  std::optional<Session> loser;
  {
    std::unique_lock sessions(sessions_mutex_);
    std::optional<rt::Instant> closed_at;
    if (const auto it = closed_at_.find(device); it != closed_at_.end()) closed_at = it->second;
    // An inbound session that began before the device was closed explicitly
    // must not bring the device back.
    if (accepted_at && closed_at && *closed_at >= *accepted_at) {
      sessions.unlock();
      rt::spawn(ex_, ManagerTasks::close_stale_session(incoming));
      return incoming;
    }
    const auto it = sessions_.find(device);
    if (it == sessions_.end() || it->second.is_closed()) {
      sessions_.insert_or_assign(device, incoming);
      winner = incoming;
    } else if (it->second.session_id() == incoming.session_id()) {
      winner = incoming;
    } else {
      const bool old_here = initiated_.contains(it->second.session_id());
      const bool new_here = initiated_.contains(incoming.session_id());
      if (choose_session(old_here, new_here, local_->info.device_id, device) == SessionChoice::KeepNew) {
        loser = std::exchange(it->second, incoming);
        winner = incoming;
      } else {
        winner = it->second;
        loser = incoming;
      }
    }
  }

  // From memory: the handshake's peer check has just re-read the file (on the
  // store's lane, never here on the network thread), and a later change is
  // announced by the reload task and handled by trust_watch_loop.
  const trust::TrustDecision decision = trust::trust_check_key_in_memory(trust_, incoming.peer().public_key);
  if (decision.kind != trust::TrustDecision::Kind::Trusted) {
    const bool blocked = decision.kind == trust::TrustDecision::Kind::Blocked;
    std::string reason(blocked ? kDeviceBlockedReason : kTrustRevokedReason);
    const ConnectionState state = blocked ? ConnectionState::Blocked : ConnectionState::Disconnected;
    // The loser of the choice above is neither current nor superseded: it is
    // closed too, so that it does not go on serving the device.
    auto closing = ManagerTasks::close_untrusted_device(weak_from_this(), device, std::move(reason), state,
                                                        incoming.session_id(), loser);
    rt::spawn(ex_, std::move(closing));
    return incoming;
  }
  incoming.set_grants(decision.device->grants);
  // The name it gives itself now: a device renamed since pairing is shown by its new name.
  if (incoming.peer().device_name != decision.device->info.device_name) {
    rt::spawn(ex_, ManagerTasks::follow_name(trust_, device, incoming.peer().device_name));
  }

  if (loser) {
    publish(ConnectionEvent{ConnectionEvent::SessionUp::of(*loser)});
    superseded_.push_back(*loser);
    rt::spawn(ex_, ManagerTasks::retire_superseded(weak_from_this(), *loser));
  }
  reachability_.session_up(device);
  if (winner->session_id() == incoming.session_id()) {
    transition(device, ConnectionState::Connected);
    publish(ConnectionEvent{ConnectionEvent::SessionUp::of(incoming)});
    rt::spawn(ex_, ManagerTasks::supervise_session(weak_from_this(), incoming, tasks_));
    return incoming;
  }
  return *winner;
}

Session ConnectionManager::adopt_usb_session(Session session) {
  note_initiated(session.session_id());
  return adopt_session(std::move(session), std::nullopt);
}

bool ConnectionManager::reinstate(const Session& loser, const Session& gone) {
  const DeviceId device = loser.peer().device_id;
  // Not one closed with its device meanwhile.
  const auto is_loser = [&](const Session& s) { return s.same_as(loser); };
  if (std::none_of(superseded_.begin(), superseded_.end(), is_loser)) return false;
  bool reported_gone = false;
  {
    std::lock_guard lock(sessions_mutex_);
    const auto it = sessions_.find(device);
    // Only in the place of the session that goes: a newer one stays.
    if (it != sessions_.end() && !it->second.same_as(gone)) return false;
    reported_gone = it == sessions_.end();
    sessions_.insert_or_assign(device, loser);
  }
  forget_superseded(loser.session_id());
  transition(device, ConnectionState::Connected);
  // Announced as up when it was superseded already; again only when the
  // device has been reported down since.
  if (reported_gone) publish(ConnectionEvent{ConnectionEvent::SessionUp::of(loser)});
  rt::spawn(ex_, ManagerTasks::supervise_session(weak_from_this(), loser, tasks_));
  return true;
}

void ConnectionManager::session_ended(const Session& session, const std::string& reason) {
  const DeviceId device = session.peer().device_id;
  forget_initiated(session.session_id());
  bool removed = false;
  {
    std::lock_guard lock(sessions_mutex_);
    const auto it = sessions_.find(device);
    if (it != sessions_.end() && it->second.session_id() == session.session_id()) {
      sessions_.erase(it);
      removed = true;
    }
  }
  if (!removed) return;  // replaced, or closed on purpose: nothing to report
  // Heard from until now: "last seen" is the end of its session, not its start.
  rt::spawn(ex_, ManagerTasks::remember_seen(trust_, device));
  // A peer that quits says so: the next connect need not dial it again and again.
  if (reason.starts_with(kPeerShutdownReason)) reachability_.said_goodbye(device, rt::clock().now());
  if (state(device) != ConnectionState::Blocked) transition(device, ConnectionState::Disconnected);
  publish(ConnectionEvent{ConnectionEvent::SessionDown{device, reason}});
}

std::shared_ptr<session::PeerVerifier> ConnectionManager::trust_store_verifier() const {
  return connection::trust_store_verifier(trust_);
}

void ConnectionManager::refresh_session_grants(const trust::TrustChange& change) {
  if (change.kind != trust::TrustChangeKind::Changed) return;
  const auto live = session(change.device_id);
  if (!live) return;
  if (const auto device = trust_.get(change.device_id)) live->set_grants(device->grants);
}

rt::Task<void> ConnectionManager::close_device(DeviceId device, std::string reason, ConnectionState state) {
  const auto self = shared_from_this();
  std::optional<Session> current;
  {
    std::lock_guard sessions(sessions_mutex_);
    closed_at_.insert_or_assign(device, rt::clock().now());
    if (const auto it = sessions_.find(device); it != sessions_.end()) {
      current = std::move(it->second);
      sessions_.erase(it);
    }
  }
  std::vector<Session> retiring;
  const auto of_device = [&](const Session& s) { return s.peer().device_id == device; };
  std::copy_if(superseded_.begin(), superseded_.end(), std::back_inserter(retiring), of_device);
  std::erase_if(superseded_, of_device);
  if (current) {
    std::string why = reason;
    co_await current->close(std::move(why));
  }
  for (const Session& s : retiring) {
    std::string why = reason;
    co_await s.close(std::move(why));
  }
  transition(device, state);
}

rt::Task<void> ConnectionManager::disconnect(DeviceId device) {
  std::string reason(kUserDisconnectReason);
  co_await close_device(device, std::move(reason), ConnectionState::Disconnected);
}

rt::Task<void> ConnectionManager::close_all() {
  const auto self = shared_from_this();
  std::vector<Session> closing;
  {
    std::lock_guard lock(sessions_mutex_);
    for (auto& [device, s] : sessions_) closing.push_back(std::move(s));
    sessions_.clear();
  }
  closing.insert(closing.end(), std::make_move_iterator(superseded_.begin()),
                 std::make_move_iterator(superseded_.end()));
  superseded_.clear();
  // Together: each close waits its bound for a stuck peer, the whole no longer.
  std::vector<rt::TaskHandle<void>> closes;
  closes.reserve(closing.size());
  for (const Session& s : closing) closes.push_back(rt::spawn(ex_, s.close(std::string(kShutdownReason))));
  for (auto& close : closes) (void)co_await close.join();
}

}  // namespace vhb::connection
