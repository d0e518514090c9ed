// One end of a bare WebRTC data channel between two processes, for the
// benchmark's yardstick: the offer and answer go through the rendezvous
// service as the transport sends them, and the bytes go through the same
// byte pipe (16 KiB messages, the same back-pressure), with no multiplexer,
// session or file transfer above it.
//
//   webrtc_channel_peer offer|answer URL OWN_SECRET_HEX PEER_PUBLIC_HEX MIB
//
// The answering side reads MIB MiB and answers one byte; the offering side
// writes them and prints "raw channel: <seconds> s" once that byte is back.
// With MIB 0 the offering side prints "offer to answer: <seconds> s" (its
// offer sent until the answer came) and "opened to first byte: <seconds> s"
// (from the peer connection's making to the answering side's byte). Both
// use the built-in STUN servers, whatever the hosts file names them.
// The keys are 64 hex digits each. Exits 1 on any failure.
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/text.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "rt/oneshot.hpp"
#include "rt/spawn.hpp"
#include "rt/worker_pool.hpp"
#include "transport_webrtc/data_channel_pipe.hpp"
#include "transport_webrtc/gst_peer_connection.hpp"
#include "transport_webrtc/local_description.hpp"
#include "transport_webrtc/offer_answer.hpp"
#include "transport_webrtc/rendezvous_offers.hpp"
#include "transport_webrtc_gst/webrtcbin_peer.hpp"

namespace {

using namespace vhb;
using namespace vhb::transport_webrtc;

constexpr std::size_t kMib = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "webrtc_channel_peer: %s\n", what.c_str());
  std::exit(1);
}

std::array<std::uint8_t, 32> key_of(const std::string& hex) {
  std::array<std::uint8_t, 32> key{};
  if (hex.size() != 64) fail("a key is 64 hex digits");
  for (std::size_t i = 0; i < 32; ++i)
    key[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return key;
}

// Waits for the channel's open and gives its byte pipe.
rt::Task<mux::Pipe> open_pipe(std::shared_ptr<DataChannel> channel) {
  auto [sender, receiver] = rt::oneshot<bool>();
  auto held = std::make_shared<rt::OneshotSender<bool>>(std::move(sender));
  channel->on_open([held] { (void)held->send(true); });
  if (!co_await receiver.recv()) fail("the data channel never opened");
  auto messages = channel->detach();
  if (!messages) fail(messages.error());
  co_return data_channel_pipe(co_await boost::asio::this_coro::executor, std::move(*messages));
}

// The offer or answer the stack makes, once its candidates are gathered.
rt::Task<std::string> gathered(PeerConnection& peer, rt::Task<StackResult<SessionDescription>> creating) {
  auto description = co_await std::move(creating);
  if (!description) fail(description.error());
  auto gathering = gather_local_description(peer, std::move(*description));
  auto local = co_await std::move(gathering);
  if (!local) fail(local.error().display());
  co_return std::move(local->sdp);
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

rt::Task<void> offer(NewPeerConnection peers, std::shared_ptr<RendezvousOffers> offers, PublicKey peer_key,
                     std::size_t bytes) {
  const auto opened = Clock::now();
  auto creating = peers();
  auto created = co_await std::move(creating);
  if (!created) fail(created.error().display());
  auto peer = *created;
  auto making = peer->create_data_channel(std::string(kChannelLabel));
  auto channel = co_await std::move(making);
  if (!channel) fail(channel.error());
  auto offering = gathered(*peer, peer->create_offer());
  auto sdp = co_await std::move(offering);
  const auto offered = Clock::now();
  auto exchanging = offers->exchange_offer(peer_key, std::move(sdp));
  auto answer = co_await std::move(exchanging);
  if (!answer) fail(answer.error().display());
  const double offer_to_answer = seconds_since(offered);
  auto applying = peer->set_remote_description({SdpType::Answer, std::move(*answer)});
  if (auto set = co_await std::move(applying); !set) fail(set.error());
  auto opening = open_pipe(std::move(*channel));
  auto pipe = co_await std::move(opening);

  std::vector<std::uint8_t> block(kMib, 0x5a);
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < bytes; sent += block.size()) {
    if (!co_await rt::write_all(*pipe.writer, block)) fail("the channel stopped taking bytes");
  }
  std::uint8_t done = 0;
  if (!co_await rt::read_exact(*pipe.reader, std::span(&done, 1))) fail("no answer byte");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (bytes == 0) {
    std::printf("offer to answer: %.3f s\nopened to first byte: %.3f s\n", offer_to_answer, seconds_since(opened));
  } else {
    std::printf("raw channel: %.3f s\n", took.count());
  }
  std::fflush(stdout);
  auto closing = peer->close();
  co_await std::move(closing);
}

rt::Task<void> answer(NewPeerConnection peers, std::shared_ptr<RendezvousOffers> offers, PublicKey peer_key,
                      std::size_t bytes) {
  auto [offered, offer_received] = rt::oneshot<std::pair<std::string, SendAnswer>>();
  auto held = std::make_shared<rt::OneshotSender<std::pair<std::string, SendAnswer>>>(std::move(offered));
  rt::CancellationToken watching;
  auto watch = rt::spawn(co_await boost::asio::this_coro::executor,
                         offers->watch_offers([peer_key] { return std::vector<PublicKey>{peer_key}; },
                                              [held](const PublicKey&, std::string sdp, SendAnswer send) {
                                                (void)held->send({std::move(sdp), std::move(send)});
                                                return true;
                                              },
                                              watching));
  auto got = co_await offer_received.recv();
  if (!got) fail("no offer");
  auto creating = peers();
  auto created = co_await std::move(creating);
  if (!created) fail(created.error().display());
  auto peer = *created;
  auto [channel_sender, channel_received] = rt::oneshot<std::shared_ptr<DataChannel>>();
  auto channel_held = std::make_shared<rt::OneshotSender<std::shared_ptr<DataChannel>>>(std::move(channel_sender));
  peer->on_data_channel([channel_held](std::shared_ptr<DataChannel> c) { (void)channel_held->send(std::move(c)); });
  auto applying = peer->set_remote_description({SdpType::Offer, std::move(got->first)});
  if (auto set = co_await std::move(applying); !set) fail(set.error());
  auto answering = gathered(*peer, peer->create_answer());
  auto sdp = co_await std::move(answering);
  auto sending = got->second(std::move(sdp));
  if (auto sent = co_await std::move(sending); !sent) fail(sent.error().display());
  watching.cancel();
  auto channel = co_await channel_received.recv();
  if (!channel) fail("no data channel");
  auto opening = open_pipe(std::move(*channel));
  auto pipe = co_await std::move(opening);

  std::vector<std::uint8_t> block(kMib);
  for (std::size_t read = 0; read < bytes; read += block.size()) {
    if (!co_await rt::read_exact(*pipe.reader, block)) fail("the channel ended early");
  }
  const std::uint8_t done = 1;
  if (!co_await rt::write_all(*pipe.writer, std::span(&done, 1))) fail("the answer byte did not go");
  // The byte leaves before the channel does.
  (void)co_await pipe.writer->shutdown();
  std::uint8_t end = 0;
  (void)co_await pipe.reader->read_some(std::span(&end, 1));
  auto closing = peer->close();
  co_await std::move(closing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) fail("usage: webrtc_channel_peer offer|answer URL OWN_SECRET_HEX PEER_PUBLIC_HEX MIB");
  const std::string role = argv[1];
  boost::asio::io_context ioc;
  auto client = rendezvous::check_rendezvous_url(ioc.get_executor(), argv[2]);
  if (!client) fail(client.error());
  const auto secret = key_of(argv[3]);
  auto own = noise::PrivateKey::from_bytes(secret);
  if (!own) fail("the secret key is refused");
  const PublicKey peer_key = key_of(argv[4]);
  const std::size_t bytes = std::stoul(argv[5]) * kMib;
  std::shared_ptr<rendezvous::Signaling> signaling = *client;
  auto offers = std::make_shared<RendezvousOffers>(signaling, std::move(*own));
  auto config = rendezvous::default_webrtc_config();
  auto peers =
      resolving_gst_peer_connections(transport_webrtc_gst::create_webrtcbin_peer, config, signaling, rt::WorkerPool(2));
  auto run = role == "offer" ? offer(peers, offers, peer_key, bytes) : answer(peers, offers, peer_key, bytes);
  auto task = rt::spawn(ioc.get_executor(), std::move(run));
  while (!task.is_finished()) ioc.run_one_for(std::chrono::milliseconds(100));
  return 0;
}
