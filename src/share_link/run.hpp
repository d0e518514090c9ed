#pragma once
// One browser share link from start to end: wait for the browser's sealed
// offer in the offer mailbox until the link expires or is cancelled, then
// build the peer connection and hand over to the download.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "rendezvous/ice_servers.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "share_link/credentials.hpp"
#include "share_link/download.hpp"
#include "transport_webrtc/offer_answer.hpp"

namespace vhb::share_link {

inline constexpr std::string_view kShareLogTarget = "vhb_transport_webrtc::share";
inline constexpr std::chrono::seconds kSharePollWait{25};
inline constexpr std::chrono::seconds kSharePollBackOff{3};

struct ShareLinkRun {
  explicit ShareLinkRun(rt::WorkerPool workers) : pool(std::move(workers)) {}
  std::filesystem::path path;
  std::shared_ptr<const ShareCredentials> credentials;
  std::shared_ptr<rendezvous::Signaling> signaling;
  rendezvous::WebRtcConfig webrtc;
  std::shared_ptr<rendezvous::TurnCache> turn_cache = std::make_shared<rendezvous::TurnCache>();
  transport_webrtc::NewPeerConnectionFor new_peer;  // data channels detached
  rt::WorkerPool pool;                              // the file's metadata, reads and hashing
  rt::Instant deadline;
  rt::CancellationToken cancel;
  ShareProgressFn progress;
};

rt::Task<ShareOutcome> run_share_link(ShareLinkRun run);

}  // namespace vhb::share_link
