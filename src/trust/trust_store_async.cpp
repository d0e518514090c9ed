// The store's coroutines: its calls awaited with their file work on the
// store's lane, and the background reload, kept apart from the plain code.
#include <cassert>

#include "rt/sleep.hpp"
#include "trust/trust_store.hpp"

namespace vhb::trust {

template <class T, class Work>
rt::Task<TrustStore::Result<T>> TrustStore::on_disk_lane(Work work) const {
  if (!lane()) co_return work();
  auto running = rt::run_blocking(*lane(), std::move(work));
  auto ran = co_await std::move(running);
  if (!ran) co_return TrustError::io(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*ran);
}

rt::Task<TrustStore::Result<TrustedDevice>> TrustStore::async_insert(
    identity::DeviceInfo info, std::vector<transport::PeerEndpoint> endpoints) const {
  return on_disk_lane<TrustedDevice>(
      [store = *this, info = std::move(info), endpoints = std::move(endpoints)]() mutable {
        return store.insert(std::move(info), std::move(endpoints));
      });
}

rt::Task<TrustStore::Result<void>> TrustStore::async_set_blocked(identity::DeviceId id, bool blocked) const {
  return on_disk_lane<void>([store = *this, id, blocked]() mutable { return store.set_blocked(id, blocked); });
}

rt::Task<TrustStore::Result<void>> TrustStore::async_rename(identity::DeviceId id, std::string name) const {
  return on_disk_lane<void>([store = *this, id, name = std::move(name)]() mutable { return store.rename(id, name); });
}

rt::Task<TrustStore::Result<void>> TrustStore::async_follow_announced_name(identity::DeviceId id,
                                                                           std::string name) const {
  return on_disk_lane<void>(
      [store = *this, id, name = std::move(name)]() mutable { return store.follow_announced_name(id, name); });
}

rt::Task<TrustStore::Result<void>> TrustStore::async_remove(identity::DeviceId id) const {
  return on_disk_lane<void>([store = *this, id]() mutable { return store.remove(id); });
}

rt::Task<TrustStore::Result<void>> TrustStore::async_set_grant(identity::DeviceId id, protocol::Capability capability,
                                                               Grant grant) const {
  return on_disk_lane<void>(
      [store = *this, id, capability, grant]() mutable { return store.set_grant(id, capability, grant); });
}

rt::Task<TrustStore::Result<void>> TrustStore::async_remember_endpoint(
    identity::DeviceId id, std::optional<transport::PeerEndpoint> endpoint) const {
  if (remember_endpoint_skips(id, endpoint)) co_return Result<void>();
  auto remembering = on_disk_lane<void>(
      [store = *this, id, endpoint = std::move(endpoint)]() mutable { return store.remember_endpoint(id, endpoint); });
  co_return co_await std::move(remembering);
}

rt::Task<TrustStore::Result<void>> TrustStore::async_reload() const {
  return on_disk_lane<void>([store = *this] { return store.reload(); });
}

rt::Task<TrustDecision> async_trust_check_key(TrustStore store, identity::PublicKey public_key) {
  auto reloading = store.async_reload();
  (void)co_await std::move(reloading);
  co_return trust_check_key_in_memory(store, public_key);
}

rt::Task<void> TrustStore::reload_every(TrustStore store, rt::Duration interval, rt::CancellationToken token) {
  for (;;) {
    if (token.is_cancelled()) co_return;
    // The metadata is read here, so that a check that finds nothing new
    // wakes no other thread; only a changed file is read on the lane.
    if (store.file_changed()) {
      auto reloading = store.async_reload();
      if (auto r = co_await std::move(reloading); !r) store.report_reload_failure(r.error());
    }
    const rt::WaitStatus waited = co_await rt::sleep_for(interval, token);
    if (waited == rt::WaitStatus::cancelled) co_return;
  }
}

rt::TaskHandle<void> TrustStore::spawn_reload(rt::Executor ex, rt::Duration interval,
                                              rt::CancellationToken token) const {
  assert(interval > rt::Duration::zero());
  return rt::spawn(std::move(ex), reload_every(*this, interval, std::move(token)));
}

}  // namespace vhb::trust
