#pragma once
// A peer connection as GStreamer's webrtcbin offers it: plain callbacks on
// the stack's own threads and blocking calls, no coroutines. The form that
// holds a webrtcbin is in transport_webrtc_gst; gst_peer_connection.hpp makes
// the transport's PeerConnection of one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

struct GstIceConfig {
  // The stack takes one STUN server, the first; the transport hands it the
  // one that answered (stun_probe.hpp).
  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_urls;  // "turn://user:credential@host:port?transport=udp"
  // Addresses offered as host candidates besides those the agent finds;
  // loopback ones only with include_loopback.
  std::vector<std::string> local_addresses;
};

class GstChannel {
 public:
  virtual ~GstChannel() = default;
  // `fire` once the channel is open (at once when it already is).
  virtual void on_open(std::function<void()> fire) = 0;
  virtual void on_message(std::function<void(std::vector<std::uint8_t>)> handler) = 0;
  virtual void on_close(std::function<void()> handler) = 0;
  virtual StackResult<void> send(std::span<const std::uint8_t> bytes) = 0;
  virtual std::size_t buffered_amount() const = 0;
  virtual void close() = 0;
};

class GstPeer {
 public:
  using DescriptionDone = std::function<void(StackResult<SessionDescription>)>;
  using Done = std::function<void(StackResult<void>)>;
  virtual ~GstPeer() = default;
  virtual void create_offer(DescriptionDone done) = 0;
  virtual void create_answer(DescriptionDone done) = 0;
  virtual void set_local_description(const SessionDescription& d, Done done) = 0;
  virtual void set_remote_description(const SessionDescription& d, Done done) = 0;
  // `fire` once ICE gathering has completed.
  virtual void on_gathering_complete(std::function<void()> fire) = 0;
  virtual std::optional<SessionDescription> local_description() const = 0;
  virtual IceConnectionState ice_connection_state() const = 0;
  virtual void on_ice_connection_state(std::function<void(IceConnectionState)> handler) = 0;
  virtual void on_connection_state(std::function<void(PeerConnectionState)> handler) = 0;
  virtual StackResult<std::shared_ptr<GstChannel>> create_data_channel(const std::string& label) = 0;
  virtual void on_data_channel(std::function<void(std::shared_ptr<GstChannel>)> handler) = 0;
  // Closes the channels, then takes the pipeline down. Blocks for some
  // milliseconds: call it on the worker pool, never on a GStreamer thread.
  virtual void close() = 0;
};

using GstPeerFactory = std::function<StackResult<std::shared_ptr<GstPeer>>(const GstIceConfig&)>;

}  // namespace vhb::transport_webrtc
