/*
 * Hands a description to the stack, waits for gathering within a limit, then reads the description
 * back, because the stack's own copy has the candidates in its text.
 */
#include "transport_webrtc/local_description.hpp"

#include "rt/deadline.hpp"

namespace vhb::transport_webrtc {

using transport::TransportError;

rt::Task<transport::TransportResult<SessionDescription>> gather_local_description(PeerConnection& peer,
                                                                                  SessionDescription description) {
  // Taken before the description is set, since gathering may complete inside that call, as it does
  // in the memory stack.
  auto gathered = peer.gathering_complete();
  auto setting = peer.set_local_description(std::move(description));
  auto set = co_await std::move(setting);
  if (!set) co_return TransportError::other("webrtc: " + set.error());
  // Running out of time is no failure: what was gathered by then goes.
  auto wait = rt::with_deadline(rt::never_cancelled(), kGatheringLimit, gathered->wait());
  (void)co_await std::move(wait);
  auto local = peer.local_description();
  if (!local) co_return TransportError::other("webrtc: no local description");
  co_return std::move(*local);
}

}  // namespace vhb::transport_webrtc
