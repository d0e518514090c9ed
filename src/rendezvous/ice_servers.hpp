#pragma once
// The ICE servers of a connection attempt: the configured STUN servers
// always, plus TURN servers configured in advance or fetched from the
// rendezvous service and kept until shortly before their credentials expire.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rendezvous/rendezvous_messages.hpp"
#include "rt/clock.hpp"
#include "rt/semaphore.hpp"
#include "rt/task.hpp"

namespace vhb::rendezvous {

class Signaling;

// Built-in STUN servers: settings whose defaults reach nothing real.
inline constexpr std::string_view kDefaultStunUrl1 = "stun:stun1.vhb.invalid:3478";
inline constexpr std::string_view kDefaultStunUrl2 = "stun:stun2.vhb.invalid:19302";

struct WebRtcConfig {
  std::vector<std::string> stun_urls;
  std::vector<TurnServer> turn_servers;  // when present, nothing is fetched
  // Offer loopback addresses as candidates (and fetch no TURN servers).
  bool include_loopback = false;
  bool operator==(const WebRtcConfig&) const = default;
};

// Two STUN servers, no TURN servers, loopback off.
WebRtcConfig default_webrtc_config();

struct IceServers {
  std::vector<std::string> stun_urls;
  std::vector<TurnServer> turn_servers;
  bool include_loopback = false;
  bool operator==(const IceServers&) const = default;
};

// One per transport or share session; changes only inside resolve_ice_servers.
class TurnCache {
 public:
  struct Entry {
    std::vector<TurnServer> servers;
    rt::Instant refresh_at;
  };
  const std::optional<Entry>& entry() const { return entry_; }

 private:
  friend rt::Task<IceServers> resolve_ice_servers(const WebRtcConfig&, Signaling&, TurnCache&);
  rt::AsyncMutex mutex_;
  std::optional<Entry> entry_;
};

// How long fetched TURN credentials are used: their lifetime held to 60 s ..
// 1 day, less five minutes, but at least a minute.
std::chrono::seconds turn_refresh_delay(std::uint64_t ttl_secs);

// Waits for the cache lock and at most one TURN lookup; never fails. The
// three arguments are borrowed: they must outlive the operation.
rt::Task<IceServers> resolve_ice_servers(const WebRtcConfig& config, Signaling& signaling, TurnCache& cache);

}  // namespace vhb::rendezvous
