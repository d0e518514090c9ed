/*
 * Picks the ICE servers for a connection attempt. Configured TURN servers or the loopback setting
 * end the matter at once; otherwise the cache is consulted under its lock, and the signaling
 * service is asked when the entry is absent or due. A successful lookup refills the cache for the
 * time turn_refresh_delay allows.
 */
#include "rendezvous/ice_servers.hpp"

#include <algorithm>

#include "rendezvous/rendezvous_client.hpp"

namespace vhb::rendezvous {

WebRtcConfig default_webrtc_config() {
  WebRtcConfig config;
  config.stun_urls = {std::string(kDefaultStunUrl1), std::string(kDefaultStunUrl2)};
  return config;
}

std::chrono::seconds turn_refresh_delay(std::uint64_t ttl_secs) {
  const std::uint64_t held = std::clamp<std::uint64_t>(ttl_secs, 60, 86'400);
  // The test keeps the unsigned subtraction from wrapping. A lifetime of 3600 gives 3300; 200
  // gives 0 here and 60 below.
  const std::uint64_t early = held > 300 ? held - 300 : 0;
  return std::chrono::seconds(std::max<std::uint64_t>(early, 60));
}

rt::Task<IceServers> resolve_ice_servers(const WebRtcConfig& config, Signaling& signaling, TurnCache& cache) {
  IceServers out{config.stun_urls, config.turn_servers, config.include_loopback};
  if (!out.turn_servers.empty() || out.include_loopback) co_return out;
  // Held across the lookup, so that attempts starting together share one.
  auto guard = co_await cache.mutex_.lock();
  if (cache.entry_ && rt::clock().now() < cache.entry_->refresh_at) {
    out.turn_servers = cache.entry_->servers;
    co_return out;
  }
  auto op = signaling.turn();
  auto info = co_await std::move(op);
  if (!info) {
    // Expired servers are dropped rather than offered again, and the next call asks afresh.
    cache.entry_.reset();
    co_return out;
  }
  // The servers are copied into the cache first, since the next line moves them out of the reply.
  cache.entry_ = TurnCache::Entry{info->servers, rt::clock().now() + turn_refresh_delay(info->ttl_secs)};
  out.turn_servers = std::move(info->servers);
  co_return out;
}

}  // namespace vhb::rendezvous
