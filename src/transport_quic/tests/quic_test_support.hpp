#pragma once
// Shared helpers of the QUIC tests: endpoints on loopback, byte helpers, and a
// UDP relay that can stop forwarding to play a peer that went silent.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rt/byte_stream.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"
#include "transport/transport.hpp"

namespace vhb::transport_quic::test {

using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::SocketAddress;
using transport::TransportKind;

// Where the QUIC transport logs.
inline constexpr std::string_view kQuicLogTarget = "vhb_transport_quic";

inline PeerEndpoint quic_at(SocketAddress a) { return {TransportKind::Quic, PeerAddress::socket(a)}; }
inline PeerEndpoint loopback_any() { return quic_at(SocketAddress::v4({127, 0, 0, 1}, 0)); }
inline SocketAddress socket_of(const PeerEndpoint& e) { return e.address.get_if<PeerAddress::Socket>()->addr; }

// Bytes that depend on the seed and the position, so that any mix-up shows.
std::vector<std::uint8_t> pattern(std::uint64_t seed, std::size_t n);

// Reads until the end of the stream.
rt::Task<rt::IoResult<std::vector<std::uint8_t>>> read_to_end(rt::AsyncReader& r);
// Writes everything, then shuts the writing side down.
rt::Task<rt::IoResult<void>> write_and_finish(rt::AsyncWriter& w, std::vector<std::uint8_t> data);

// Runs tasks on one io_context: in real time, or under a test clock (real
// socket I/O still happens while virtual time waits).
struct Driver {
  boost::asio::io_context& ioc;
  rt::TestClock* clock = nullptr;

  template <class T>
  T run(rt::Task<T> task) {
    if (clock != nullptr) return testing::block_on(ioc, *clock, std::move(task), kRealGrace);
    return testing::block_on_real(ioc, std::move(task), std::chrono::seconds(60));
  }
  // Runs until `done` holds; false when it cannot get there.
  bool until(const std::function<bool()>& done) {
    if (clock != nullptr) return testing::run_until(ioc, *clock, done, std::chrono::hours(1), kRealGrace);
    return testing::run_until_real(ioc, done, std::chrono::seconds(60));
  }
  // How long virtual time waits for real packets before it moves on.
  static constexpr std::chrono::milliseconds kRealGrace{20};
};

// Whether a datagram is a QUIC version 1 Retry packet.
bool is_retry_packet(std::span<const std::uint8_t> datagram);

// A datagram that passes for a client's first Initial packet (long header,
// version 1, fresh connection ids, padded to 1200 bytes) but whose payload is
// noise; with `token`, it carries that token.
std::vector<std::uint8_t> garbage_initial(std::uint64_t seed, std::span<const std::uint8_t> token = {});

// Forwards datagrams between one client side and a server on loopback;
// either direction can be cut. Runs on the io_context it was made with.
class UdpRelay {
 public:
  UdpRelay(boost::asio::io_context& ioc, SocketAddress server);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  SocketAddress address() const;
  // Stops (or resumes) forwarding what the server sends.
  void drop_from_server(bool on);
  // Forwards only the server's Retry packets (on) or everything (off).
  void only_retries_from_server(bool on);
  // Stops (or resumes) forwarding in both directions.
  void drop_all(bool on);
  // Datagrams forwarded so far, both directions together.
  std::size_t forwarded() const;
  // Retry packets the server sent through the relay, forwarded or not.
  std::size_t retries_seen() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

struct ConnectedPair {
  std::shared_ptr<transport::Listener> listener;
  std::unique_ptr<UdpRelay> relay;  // between the two, when asked for
  std::shared_ptr<transport::Connection> dialer;
  std::shared_ptr<transport::Connection> acceptor;
};

enum class Authenticated : std::uint8_t { both, neither };
enum class Route : std::uint8_t { direct, through_relay };

// Listens with `server` on loopback and dials it with `client`, directly or
// through a UdpRelay in front of the listener. Both ends are marked
// authenticated, as the session layer does after its handshake, unless told
// otherwise.
ConnectedPair connect_pair(Driver& driver, transport::Transport& client, transport::Transport& server,
                           Authenticated authenticated = Authenticated::both, Route route = Route::direct);

// Dials `target`; the result as the transport gives it.
transport::TransportResult<std::shared_ptr<transport::Connection>> dial(Driver& driver, transport::Transport& client,
                                                                        SocketAddress target);

// Opens a stream on `a`, sends `out` and finishes; `b` takes it, checks and
// answers with `back`; gives what `a` read back.
std::vector<std::uint8_t> round_trip(Driver& driver, transport::Connection& a, transport::Connection& b,
                                     std::vector<std::uint8_t> out, std::vector<std::uint8_t> back);

}  // namespace vhb::transport_quic::test
