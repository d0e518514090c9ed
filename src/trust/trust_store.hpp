#pragma once
// The one place that knows which devices this device is paired with. A cheap,
// copyable handle: every copy shares the same devices, change broadcast and
// hooks. The store lives in memory and is written whole to its file after
// every change; it re-reads the file when another process changed it (seen
// by its modification time or size) and announces what differs.
//
// The file is read and written on the calling thread while the devices' write
// lock is held. It is a handful of small records, and readers must see the
// saved state; the waits are short and rare (pairing, renames, and at most one
// remember_endpoint a minute per device).
#include <boost/system/result.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "identity/device_info.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "transport/peer_endpoint.hpp"
#include "trust/grant.hpp"
#include "trust/trust_change.hpp"
#include "trust/trust_error.hpp"
#include "trust/trusted_device.hpp"

namespace vhb::trust {

// Room of the change broadcast; a receiver further behind is told it missed some.
inline constexpr std::size_t kChangeCapacity = 64;
// remember_endpoint writes nothing when the device was seen this recently and
// no new first endpoint is reported.
inline constexpr std::uint64_t kLastSeenRefreshSeconds = 60;

// The store file as one read: each device under its info.device_id (the
// later text key wins a clash), checked against its public key. A missing file
// is an empty map.
boost::system::result<DeviceMap, TrustError> load_trust_file(const std::filesystem::path& path);

class TrustStore {
 public:
  template <class T>
  using Result = boost::system::result<T, TrustError>;

  // Loads the file (an empty store when there is none). A file that cannot be
  // read or does not parse makes no store.
  static Result<TrustStore> open(std::filesystem::path path);

  const std::filesystem::path& path() const;

  // Queries work on memory only.
  std::optional<TrustedDevice> get(const identity::DeviceId& id) const;
  // In device-id order, blocked devices included.
  std::vector<TrustedDevice> list() const;
  // See select_device.
  Result<TrustedDevice> resolve(std::string_view selector) const;

  // Changes: each refreshes from the file first, saves the whole store and
  // announces the refresh's changes and then its own.
  //
  // Pairing: checks the id against the key (Corrupt "device id does not match
  // key"), cleans the name, keeps the first 8 endpoints. A known device keeps
  // paired_at, grants and blocked.
  Result<TrustedDevice> insert(identity::DeviceInfo info, std::vector<transport::PeerEndpoint> endpoints);
  Result<void> set_blocked(const identity::DeviceId& id, bool blocked);
  // Sets the display name, cleaned; the peer's own device_name stays.
  Result<void> rename(const identity::DeviceId& id, std::string_view name);
  Result<void> remove(const identity::DeviceId& id);
  Result<void> set_grant(const identity::DeviceId& id, protocol::Capability capability, Grant grant);
  // Marks the device seen now and moves `endpoint` (if any) to the front of
  // its list, at most 8 kept. Skipped when it was seen less than 60 s ago and
  // no endpoint or the first one is given. Announces no change of its own; an
  // unknown id rewrites the file unchanged.
  Result<void> remember_endpoint(const identity::DeviceId& id, std::optional<transport::PeerEndpoint> endpoint);

  // A receiver of the changes announced from now on.
  rt::BroadcastReceiver<TrustChange> subscribe() const;
  // Hooks run in the order added, before the broadcast, on the thread that
  // made the change. There is no removing a hook.
  void add_hook(ChangeHook hook);

  // Re-reads the file when its modification time or size changed and
  // announces the differences; an unchanged file costs one stat.
  Result<void> reload() const;

  // Reloads at once and then every `interval` (> 0) until the handle aborts
  // the task or `token` fires; a failure is written to standard error as
  // "trust store reload failed: <error>" and the task goes on.
  rt::TaskHandle<void> spawn_reload(rt::Executor ex, rt::Duration interval,
                                    rt::CancellationToken token = rt::CancellationToken()) const;

  struct State;

 private:
  explicit TrustStore(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// The answer to a peer's key.
struct TrustDecision {
  enum class Kind : std::uint8_t { Trusted, NotTrusted, Blocked };
  Kind kind = Kind::NotTrusted;
  std::optional<TrustedDevice> device;  // for Trusted

  static TrustDecision trusted(TrustedDevice d) { return {Kind::Trusted, std::move(d)}; }
  static TrustDecision not_trusted() { return {Kind::NotTrusted, std::nullopt}; }
  static TrustDecision blocked() { return {Kind::Blocked, std::nullopt}; }
};

// Reloads the store (an error is dropped), then: Blocked or Trusted when the
// store has the key's device id with this very key, NotTrusted otherwise.
TrustDecision trust_check_key(const TrustStore& store, const identity::PublicKey& public_key);

}  // namespace vhb::trust
