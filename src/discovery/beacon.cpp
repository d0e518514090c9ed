/*
 * Announces this service by UDP beacon and listens for others on the same socket.
 * Discovery::start_beacon binds the socket, encodes the record and spawns two coroutines: one
 * sends the datagram at a fixed period, the other decodes what arrives and passes it to
 * Discovery::observe. Both share ownership of the socket and end through the cancellation token.
 * The receive loop holds the service only weakly, so it does not keep it alive.
 */
#include "discovery/beacon.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "discovery/local_addresses.hpp"
#include "log/log.hpp"
#include "platform/close_on_exec.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::discovery {

namespace asio = boost::asio;
using boost::asio::ip::udp;

boost::system::result<udp::socket> bind_beacon_socket(rt::Executor ex, std::uint16_t port) {
  udp::socket socket(ex);
  boost::system::error_code ec;
  const int fd = platform::open_close_on_exec_socket(AF_INET, SOCK_DGRAM);
  if (fd < 0) return boost::system::error_code(errno, boost::system::system_category());
  // Until assign succeeds the descriptor is ours to close. Afterwards the socket owns it, so later
  // failures go through fail, which closes the socket and keeps the first error.
  if (socket.assign(udp::v4(), fd, ec); ec) {
    ::close(fd);
    return ec;
  }
  auto fail = [&socket](boost::system::error_code e) -> boost::system::result<udp::socket> {
    boost::system::error_code ignored;
    socket.close(ignored);
    return e;
  };
  // Address reuse has to be set before bind to have an effect. The broadcast option is needed
  // because the system otherwise refuses sends to broadcast addresses.
  if (socket.set_option(asio::socket_base::reuse_address(true), ec); ec) return fail(ec);
  if (socket.set_option(asio::socket_base::broadcast(true), ec); ec) return fail(ec);
  if (socket.non_blocking(true, ec); ec) return fail(ec);
  if (socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec); ec) return fail(ec);
  return socket;
}

rt::Task<void> beacon_send_loop(std::vector<udp::endpoint> fixed_destinations, std::vector<std::uint8_t> datagram,
                                rt::CancellationToken token, std::shared_ptr<udp::socket> socket, std::uint16_t port,
                                std::shared_ptr<InterfaceWatch> interfaces) {
  // The first tick is now, so the first beacon does not wait a full period.
  rt::Instant next_tick = rt::clock().now();
  for (;;) {
    if (token.is_cancelled()) co_return;
    const rt::WaitStatus status = co_await rt::sleep_until(next_tick, token);
    if (status == rt::WaitStatus::cancelled) co_return;
    // Counted from the planned time and not from the current one, so slow sends do not make the
    // schedule drift.
    next_tick += kBeaconPeriod;
    // With an interface watch the list is rebuilt on every tick and follows address changes;
    // without one the fixed list is used.
    const auto destinations = interfaces ? beacon_destinations_from(*interfaces->current(), port) : fixed_destinations;
    for (const auto& destination : destinations) {
      boost::system::error_code ec;
      co_await socket->async_send_to(asio::buffer(datagram), destination,
                                     asio::redirect_error(asio::use_awaitable, ec));
      // A failed send is only logged, so one unreachable destination does not hold back the
      // others.
      if (ec) {
        VHB_LOG_DEBUG("vhb_discovery", "beacon send failed", log::field("error", ec.message()),
                      log::field("destination", destination.address().to_string()));
      }
    }
  }
}

rt::Task<void> beacon_receive_loop(Discovery::Weak discovery, rt::CancellationToken token,
                                   std::shared_ptr<udp::socket> socket) {
  auto ex = co_await asio::this_coro::executor;
  // The token cancels only the pending receive, never the sends on the same socket.
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The token may be cancelled from another thread, while a cancellation signal is not
  // thread-safe, so the emit is posted to the executor. The lambdas share the signal, which keeps
  // it valid if the emit runs after the loop has ended.
  auto registration =
      token.on_cancel([ex, signal] { asio::post(ex, [signal] { signal->emit(asio::cancellation_type::terminal); }); });
  std::vector<std::uint8_t> buffer(kBeaconReceiveBuffer);
  for (;;) {
    if (token.is_cancelled()) co_return;
    udp::endpoint sender;
    boost::system::error_code ec;
    const std::size_t n = co_await socket->async_receive_from(
        asio::buffer(buffer), sender,
        asio::bind_cancellation_slot(signal->slot(), asio::redirect_error(asio::use_awaitable, ec)));
    // The receive is over: a cancel posted now must find nothing to cancel,
    // for the socket may be gone by the time it runs.
    signal->slot().clear();
    // A datagram that arrives together with the cancel is dropped here.
    if (token.is_cancelled()) co_return;
    // Receive errors (a truncated datagram among them) are ignored.
    if (ec) continue;
    // The buffer is reused, so only the first n bytes belong to this datagram.
    auto record = decode_beacon(std::span<const std::uint8_t>(buffer.data(), n));
    if (!record) continue;
    // Locked per datagram, so the strong reference is never held while waiting for the next one.
    auto service = discovery.lock();
    if (!service) co_return;
    service->observe(std::move(*record), sender.address(), DiscoverySource::Beacon);
  }
}

// Success means that the socket is bound and both loops are spawned, not that a beacon has gone
// out. A bind error returns before anything is started.
rt::Task<boost::system::result<void>> Discovery::start_beacon(std::uint16_t port, BeaconRecord record,
                                                              std::vector<udp::endpoint> fixed_destinations) const {
  auto ex = co_await asio::this_coro::executor;
  auto bound = bind_beacon_socket(ex, port);
  if (!bound) co_return bound.error();
  auto socket = std::make_shared<udp::socket>(std::move(*bound));
  auto datagram = encode_beacon(record);
  start(ex);
  // Has to be decided before fixed_destinations is moved into the send loop. A null watch tells
  // that loop to use the fixed list.
  auto followed = fixed_destinations.empty() ? interfaces(ex) : nullptr;
  rt::spawn(ex, beacon_send_loop(std::move(fixed_destinations), std::move(datagram), cancellation_token(), socket, port,
                                 std::move(followed)));
  rt::spawn(ex, beacon_receive_loop(weak(), cancellation_token(), socket));
  co_return boost::system::result<void>();
}

}  // namespace vhb::discovery
