#include "transport_webrtc/gst_peer_connection.hpp"

#include <cctype>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/network_interfaces.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "rt/oneshot.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "transport/peer_address.hpp"
#include "transport_webrtc/data_channel_pipe.hpp"
#include "transport_webrtc/message_queue.hpp"
#include "transport_webrtc/stun_probe.hpp"

namespace vhb::transport_webrtc {
namespace {

// The whole-message channel over a stack channel: what arrives waits in a
// queue until the pipe reads it.
class GstDataChannel final : public DataChannel,
                             public MessageChannel,
                             public std::enable_shared_from_this<GstDataChannel> {
 public:
  explicit GstDataChannel(std::shared_ptr<GstChannel> channel) : channel_(std::move(channel)) {}

  void start() {
    auto inbound = inbound_;
    channel_->on_message([inbound](std::vector<std::uint8_t> m) { inbound->push(std::move(m)); });
    channel_->on_close([inbound] { inbound->close_after(kLateMessageGrace); });
  }

  void on_open(std::function<void()> fire) override { channel_->on_open(std::move(fire)); }
  StackResult<std::shared_ptr<MessageChannel>> detach() override {
    return std::shared_ptr<MessageChannel>(shared_from_this());
  }

  rt::Task<rt::IoResult<std::size_t>> read_message(std::span<std::uint8_t> buf) override { return inbound_->read(buf); }
  rt::Task<rt::IoResult<void>> send_message(std::span<const std::uint8_t> bytes) override {
    if (!channel_->send(bytes)) co_return make_error_code(boost::asio::error::broken_pipe);
    co_return rt::IoResult<void>{};
  }
  std::size_t buffered_amount() const override { return channel_->buffered_amount(); }
  // webrtcbin drops what the channel still buffers when it closes: the
  // multiplexer's last frames (its CLOSE among them) go out first.
  rt::Task<void> close() override {
    const auto until = std::chrono::steady_clock::now() + kCloseFlushLimit;
    while (channel_->buffered_amount() > 0 && std::chrono::steady_clock::now() < until)
      co_await rt::sleep_for(kBackPressurePause);
    channel_->close();
    inbound_->close();
  }
  // Until this side closes, the stack reports a close only for the other side's.
  rt::Task<void> peer_closed(std::chrono::milliseconds limit) override { return wait_ended(*inbound_, limit); }

 private:
  std::shared_ptr<GstChannel> channel_;
  std::shared_ptr<MessageQueue> inbound_ = std::make_shared<MessageQueue>();
};

std::shared_ptr<DataChannel> data_channel_of(std::shared_ptr<GstChannel> channel) {
  auto c = std::make_shared<GstDataChannel>(std::move(channel));
  c->start();
  return c;
}

template <class T>
struct Completion {
  rt::OneshotSender<T> sender;
  rt::OneshotReceiver<T> receiver;
  Completion() {
    auto [s, r] = rt::oneshot<T>();
    sender = std::move(s);
    receiver = std::move(r);
  }
  // A callback that sends once; the sender is shared by its copies.
  std::function<void(T)> callback() {
    auto held = std::make_shared<std::mutex>();
    auto s = std::make_shared<rt::OneshotSender<T>>(std::move(sender));
    return [held, s](T v) {
      std::lock_guard lock(*held);
      (void)s->send(std::move(v));
    };
  }
  rt::Task<T> wait(std::string_view gone) {
    auto r = co_await receiver.recv();
    if (!r) co_return T(std::string(gone));
    co_return std::move(*r);
  }
};

class GstPeerConnection final : public PeerConnection {
 public:
  GstPeerConnection(std::shared_ptr<GstPeer> peer, rt::WorkerPool pool)
      : peer_(std::move(peer)), pool_(std::move(pool)) {}

  IceConnectionState ice_connection_state() const override { return peer_->ice_connection_state(); }
  void on_ice_connection_state(std::function<void(IceConnectionState)> h) override {
    peer_->on_ice_connection_state(std::move(h));
  }
  void on_connection_state(std::function<void(PeerConnectionState)> h) override {
    peer_->on_connection_state(std::move(h));
  }

  rt::Task<void> close() override {
    auto peer = peer_;
    auto closing = rt::run_blocking(pool_, [peer] { peer->close(); });
    (void)co_await std::move(closing);
  }

  rt::Task<StackResult<std::shared_ptr<DataChannel>>> create_data_channel(std::string label) override {
    auto c = peer_->create_data_channel(label);
    if (!c) co_return c.error();
    co_return data_channel_of(std::move(*c));
  }
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) override {
    peer_->on_data_channel([handler](std::shared_ptr<GstChannel> c) { handler(data_channel_of(std::move(c))); });
  }
  rt::Task<StackResult<SessionDescription>> create_offer() override {
    Completion<StackResult<SessionDescription>> done;
    peer_->create_offer(done.callback());
    co_return co_await done.wait("the stack dropped the offer");
  }
  rt::Task<StackResult<SessionDescription>> create_answer() override {
    Completion<StackResult<SessionDescription>> done;
    peer_->create_answer(done.callback());
    co_return co_await done.wait("the stack dropped the answer");
  }
  rt::Task<StackResult<void>> set_local_description(SessionDescription d) override {
    Completion<StackResult<void>> done;
    peer_->set_local_description(d, done.callback());
    co_return co_await done.wait("the stack dropped the description");
  }
  rt::Task<StackResult<void>> set_remote_description(SessionDescription d) override {
    Completion<StackResult<void>> done;
    peer_->set_remote_description(d, done.callback());
    co_return co_await done.wait("the stack dropped the description");
  }
  std::shared_ptr<rt::Event> gathering_complete() override {
    auto e = std::make_shared<rt::Event>();
    peer_->on_gathering_complete([e] { e->set(); });
    return e;
  }
  std::optional<SessionDescription> local_description() const override { return peer_->local_description(); }

 private:
  std::shared_ptr<GstPeer> peer_;
  // A handle of its own: the detached closes may outlive whoever made the connection.
  rt::WorkerPool pool_;
};

}  // namespace

std::shared_ptr<PeerConnection> gst_peer_connection(std::shared_ptr<GstPeer> peer, rt::WorkerPool pool) {
  return std::make_shared<GstPeerConnection>(std::move(peer), std::move(pool));
}

std::vector<std::string> local_ice_addresses(bool include_loopback) {
  std::vector<std::string> out;
  if (include_loopback) out = {"127.0.0.1", "::1"};
  auto found = platform::enumerate_interface_addresses();
  if (!found) return out;
  for (const auto& a : *found) {
    if (!a.up || a.loopback) continue;
    if (a.address.is_v4()) {
      const auto b = a.address.v4_bytes();
      out.push_back(fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]));
    } else {
      out.push_back(transport::ipv6_text(a.address.bytes));
    }
  }
  return out;
}

NewPeerConnection gst_peer_connections(GstPeerFactory factory, GstIceConfig config, const rt::WorkerPool& pool) {
  return [factory = std::move(factory), config = std::move(config),
          pool]() -> rt::Task<transport::TransportResult<std::shared_ptr<PeerConnection>>> {
    auto peer = factory(config);
    if (!peer) co_return transport::TransportError::other("webrtc: " + peer.error());
    co_return gst_peer_connection(std::move(*peer), pool);
  };
}

std::string gst_turn_url(const rendezvous::TurnServer& server) {
  const auto escaped = [](std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  };
  std::string_view rest = server.url;
  rest.remove_prefix(std::min(rest.size(), std::string_view("turn:").size()));
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return fmt::format("turn://{}:{}@{}", escaped(server.username), escaped(server.credential), rest);
}

GstIceConfig gst_ice_config(const rendezvous::IceServers& servers) {
  GstIceConfig config;
  config.stun_urls = servers.stun_urls;
  for (const auto& turn : servers.turn_servers) config.turn_urls.push_back(gst_turn_url(turn));
  config.local_addresses = local_ice_addresses(servers.include_loopback);
  return config;
}

namespace {

// One peer connection of the stack for an attempt's resolved servers, with
// the STUN server that answered first (stun_probe.hpp), or none.
transport::TransportResult<std::shared_ptr<PeerConnection>> gst_peer_for(const GstPeerFactory& factory,
                                                                         rendezvous::IceServers servers,
                                                                         std::optional<std::string> answering,
                                                                         const rt::WorkerPool& pool) {
  servers.stun_urls.clear();
  if (answering) servers.stun_urls.push_back(std::move(*answering));
  auto peer = factory(gst_ice_config(servers));
  if (!peer) return transport::TransportError::other("webrtc: " + peer.error());
  return gst_peer_connection(std::move(*peer), pool);
}

}  // namespace

NewPeerConnection resolving_gst_peer_connections(GstPeerFactory factory, rendezvous::WebRtcConfig config,
                                                 std::shared_ptr<rendezvous::Signaling> signaling,
                                                 rt::WorkerPool pool) {
  auto cache = std::make_shared<rendezvous::TurnCache>();
  auto shared_config = std::make_shared<const rendezvous::WebRtcConfig>(std::move(config));
  return [factory = std::move(factory), shared_config, signaling = std::move(signaling), cache,
          pool]() -> rt::Task<transport::TransportResult<std::shared_ptr<PeerConnection>>> {
    // The STUN servers are asked while TURN servers are looked up: neither waits for the other.
    auto probe =
        rt::spawn(co_await boost::asio::this_coro::executor, first_answering_stun(shared_config->stun_urls, pool));
    auto resolving = rendezvous::resolve_ice_servers(*shared_config, *signaling, *cache);
    auto servers = co_await std::move(resolving);
    auto answering = co_await probe.join();
    co_return gst_peer_for(factory, std::move(servers), answering ? std::move(*answering) : std::nullopt, pool);
  };
}

NewPeerConnectionFor gst_peer_connections_for(GstPeerFactory factory, rt::WorkerPool pool) {
  return [factory = std::move(factory), pool = std::move(pool)](
             rendezvous::IceServers servers) -> rt::Task<transport::TransportResult<std::shared_ptr<PeerConnection>>> {
    auto probing = first_answering_stun(servers.stun_urls, pool);
    auto answering = co_await std::move(probing);
    co_return gst_peer_for(factory, std::move(servers), std::move(answering), pool);
  };
}

}  // namespace vhb::transport_webrtc
