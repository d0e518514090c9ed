#pragma once
// The link between two devices over one WebRTC data channel: the
// multiplexer runs on the channel's byte pipe, and the peer connection is
// closed whenever nobody needs it any more (closed, dropped, or an attempt
// given up half-way).
#include <chrono>
#include <memory>
#include <string>

#include "rt/task.hpp"
#include "transport/transport.hpp"
#include "transport_webrtc/data_channel_pipe.hpp"
#include "transport_webrtc/web_rtc_stack.hpp"

namespace vhb::transport_webrtc {

// How long a closed connection leaves its peer connection up, so that the
// multiplexer's close frame still leaves over the channel.
inline constexpr std::chrono::milliseconds kPeerCloseDelay{200};
// How long a closed or dropped connection waits for the channel's end (its
// multiplexer's last bytes sent, the other side's answer, the channel
// flushed) before the peer connection goes whatever the channel does.
inline constexpr std::chrono::milliseconds kPeerCloseLimit{5000};
// How long the channel may stay shut once ICE has connected.
inline constexpr std::chrono::seconds kChannelOpenLimit{8};

class WebRtcConnection final : public transport::Connection {
 public:
  // `end` is the channel pipe's. Without it the peer connection goes after
  // a fixed delay on close and at once when dropped.
  WebRtcConnection(rt::Executor ex, std::shared_ptr<transport::Connection> link, std::shared_ptr<PeerConnection> peer,
                   std::shared_ptr<ChannelEnd> end = nullptr);
  // Closes the peer connection in a task of its own at the channel's end
  // (at most kPeerCloseLimit).
  ~WebRtcConnection() override;

  transport::TransportKind kind() const override { return transport::TransportKind::WebRtc; }
  transport::PeerEndpoint remote_endpoint() const override { return link_->remote_endpoint(); }
  rt::Task<transport::TransportResult<transport::TransportStream>> open_stream() override;
  std::optional<transport::TransportResult<transport::TransportStream>> try_open_stream() override;
  rt::Task<transport::TransportResult<transport::TransportStream>> accept_stream() override;
  // The multiplexer's close, then the peer connection's at the channel's
  // end: the other side has read the close (at most kPeerCloseLimit).
  rt::Task<void> close(std::string reason) override;
  rt::Task<std::string> closed() override;
  bool is_closed() const override { return link_->is_closed(); }
  transport::ConnectionStats stats() const override { return link_->stats(); }
  void mark_authenticated() override { link_->mark_authenticated(); }

 private:
  void close_peer_at_channel_end(std::chrono::milliseconds fallback);

  rt::Executor ex_;
  std::shared_ptr<transport::Connection> link_;
  std::shared_ptr<PeerConnection> peer_;
  std::shared_ptr<ChannelEnd> end_;
};

// Holds a dial attempt's peer connection until the connection takes it over;
// dropped while armed, it closes the peer connection in the background.
class PeerConnectionGuard {
 public:
  PeerConnectionGuard(rt::Executor ex, std::shared_ptr<PeerConnection> peer)
      : ex_(std::move(ex)), peer_(std::move(peer)) {}
  PeerConnectionGuard(const PeerConnectionGuard&) = delete;
  PeerConnectionGuard& operator=(const PeerConnectionGuard&) = delete;
  ~PeerConnectionGuard();
  void disarm() { peer_.reset(); }

 private:
  rt::Executor ex_;
  std::shared_ptr<PeerConnection> peer_;
};

// Closes `peer` in a detached task (after `delay`), its outcome ignored.
void close_peer_connection_later(rt::Executor ex, std::shared_ptr<PeerConnection> peer,
                                 std::chrono::milliseconds delay = kPeerCloseDelay);

// Waits until the channel is open (or ICE says it never will be), then runs
// the multiplexer on its pipe: the dialling side (`initiator`) opens odd
// stream ids. Failures a new attempt may overcome carry the retry mark. No
// limit of its own: the caller's deadline bounds it. On failure the caller
// closes the peer connection.
rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> open_channel_connection(
    std::shared_ptr<PeerConnection> peer, std::shared_ptr<DataChannel> channel, transport::PeerEndpoint remote,
    bool initiator);

}  // namespace vhb::transport_webrtc
