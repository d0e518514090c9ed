#pragma once
// The one place that knows which devices this device is paired with. A cheap,
// copyable handle: every copy shares the same devices, change broadcast and
// hooks. The store lives in memory and is written whole to its file after
// every change; it re-reads the file when another process changed it (seen
// by its modification time or size) and announces what differs.
//
// File work (reading, saving with its fsyncs, the lock between processes)
// blocks the calling thread. The plain calls below do it where they are
// called; the network thread uses the async_ forms, which run the same work
// on the store's disk lane (the node's worker pool), one at a time and in the
// order they were made. Queries read memory only and never wait for the disk:
// a change holds the map's lock only to put the saved map in place, so
// readers see the state before a change until it is saved, and the saved
// state after.
//
// Another process on the same data directory (a command-line tool, a second
// agent) takes turns with this one: every change reads the file, applies
// itself and saves under an advisory lock on "trusted-devices.json.lock", so
// that neither loses the other's update.
#include <boost/system/result.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "identity/device_info.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/spawn.hpp"
#include "rt/worker_pool.hpp"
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

  // Loads the file (an empty store when there is none) after removing the
  // temporary files that an interrupted save left beside it. A file that
  // cannot be read or does not parse makes no store. `lane` is where the
  // async_ forms do their file work; without one they do it on the caller.
  static Result<TrustStore> open(std::filesystem::path path, std::optional<rt::SerialLane> lane = std::nullopt,
                                 std::source_location caller = std::source_location::current());

  const std::filesystem::path& path() const;

  // Queries work on memory only.
  std::optional<TrustedDevice> get(const identity::DeviceId& id) const;
  // In device-id order, blocked devices included.
  std::vector<TrustedDevice> list() const;
  // See select_device.
  Result<TrustedDevice> resolve(std::string_view selector) const;

  // Changes: each re-reads the file first, saves the whole store and
  // announces the refresh's changes and then its own, all under the lock
  // between processes. They wait for the disk and for another process's
  // lock: never on the network thread, which uses the async_ forms (the test
  // builds abort there, naming `caller`).
  //
  // Pairing: checks the id against the key (Corrupt "device id does not match
  // key"), cleans the name, keeps the first 8 endpoints. A known device keeps
  // paired_at, grants and blocked.
  Result<TrustedDevice> insert(identity::DeviceInfo info, std::vector<transport::PeerEndpoint> endpoints,
                               std::source_location caller = std::source_location::current());
  Result<void> set_blocked(const identity::DeviceId& id, bool blocked,
                           std::source_location caller = std::source_location::current());
  // Sets the display name, cleaned; the peer's own device_name stays.
  Result<void> rename(const identity::DeviceId& id, std::string_view name,
                      std::source_location caller = std::source_location::current());
  Result<void> remove(const identity::DeviceId& id, std::source_location caller = std::source_location::current());
  // The name the device announces for itself now (its session's hello),
  // cleaned: kept as its own device_name, and as the display name too unless
  // the user gave it another. Writes nothing when the name is the one
  // stored; an unknown id is UnknownDevice.
  Result<void> follow_announced_name(const identity::DeviceId& id, std::string_view name,
                                     std::source_location caller = std::source_location::current());
  Result<void> set_grant(const identity::DeviceId& id, protocol::Capability capability, Grant grant,
                         std::source_location caller = std::source_location::current());
  // Marks the device seen now and moves `endpoint` (if any) to the front of
  // its list, at most 8 kept. Skipped when it was seen less than 60 s ago and
  // no endpoint or the first one is given. Announces no change of its own; an
  // unknown id rewrites the file unchanged.
  Result<void> remember_endpoint(const identity::DeviceId& id, std::optional<transport::PeerEndpoint> endpoint,
                                 std::source_location caller = std::source_location::current());

  // A receiver of the changes announced from now on.
  rt::BroadcastReceiver<TrustChange> subscribe() const;
  // Hooks run in the order added, before the broadcast, on the thread that
  // made the change: a worker thread for the async_ forms and the reload
  // task, so a hook must be callable from any thread. There is no removing a hook.
  void add_hook(ChangeHook hook);

  // Re-reads the file when its modification time or size changed and
  // announces the differences; an unchanged file costs one stat.
  Result<void> reload(std::source_location caller = std::source_location::current()) const;

  // The same calls awaited from a coroutine, their file work on the store's
  // lane. A pool that has stopped (the node is shutting down) fails them
  // with Io "Operation canceled"; nothing is changed then.
  rt::Task<Result<TrustedDevice>> async_insert(identity::DeviceInfo info,
                                               std::vector<transport::PeerEndpoint> endpoints) const;
  rt::Task<Result<void>> async_set_blocked(identity::DeviceId id, bool blocked) const;
  rt::Task<Result<void>> async_rename(identity::DeviceId id, std::string name) const;
  rt::Task<Result<void>> async_remove(identity::DeviceId id) const;
  rt::Task<Result<void>> async_follow_announced_name(identity::DeviceId id, std::string name) const;
  rt::Task<Result<void>> async_set_grant(identity::DeviceId id, protocol::Capability capability, Grant grant) const;
  // Makes its quick check on the caller first: a skipped write costs no trip to the lane.
  rt::Task<Result<void>> async_remember_endpoint(identity::DeviceId id,
                                                 std::optional<transport::PeerEndpoint> endpoint) const;
  rt::Task<Result<void>> async_reload() const;

  // Reloads at once and then every `interval` (> 0), on the store's lane,
  // until the handle aborts the task or `token` fires; a failure is logged as
  // the warning "trust store reload failed" (at most once a minute, with the
  // count of those held back) and the task goes on.
  rt::TaskHandle<void> spawn_reload(rt::Executor ex, rt::Duration interval,
                                    rt::CancellationToken token = rt::CancellationToken()) const;

  struct State;

 private:
  explicit TrustStore(std::shared_ptr<State> s) : s_(std::move(s)) {}
  // Runs `work` (a plain call on a copy of this handle) where the store does its file work.
  template <class T, class Work>
  rt::Task<Result<T>> on_disk_lane(Work work) const;
  const std::optional<rt::SerialLane>& lane() const;
  // remember_endpoint's check on memory: true when it would write nothing.
  bool remember_endpoint_skips(const identity::DeviceId& id,
                               const std::optional<transport::PeerEndpoint>& endpoint) const;
  void report_reload_failure(const TrustError& e) const;
  // Whether the file's modification time or size differs from the last
  // seen: one read of its metadata, on the calling thread.
  bool file_changed() const;
  static rt::Task<void> reload_every(TrustStore store, rt::Duration interval, rt::CancellationToken token);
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
TrustDecision trust_check_key(const TrustStore& store, const identity::PublicKey& public_key,
                              std::source_location caller = std::source_location::current());
// The same with the reload on the store's lane.
rt::Task<TrustDecision> async_trust_check_key(TrustStore store, identity::PublicKey public_key);
// The decision from what the store holds now, without looking at the file:
// for a caller that has just reloaded (the session handshake's peer check).
TrustDecision trust_check_key_in_memory(const TrustStore& store, const identity::PublicKey& public_key);

// Where the lock between processes of the store at `path` lives: beside it,
// with ".lock" added to its name.
std::filesystem::path trust_lock_path(const std::filesystem::path& path);
// How often a failing reload is logged at most.
inline constexpr std::chrono::seconds kReloadFailureLogInterval{60};

}  // namespace vhb::trust
