/*
 * Lets the phone open links to this host. install_reverse_link listens on a loopback port, asks
 * adb to forward a device port to it and starts an accept loop; each accepted socket gets a task
 * that exchanges the preface and hands the link to the inbound queue. A semaphore shared by the
 * accept loops limits how many sockets are in that stage at once. drop_device_links ends a
 * device's accept loop through the token stored in reverses_.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "transport/transport_registry.hpp"
#include "transport_tcp/tcp_listener.hpp"
#include "transport_tcp/tcp_socket_open.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"
#include "transport_usb/usb_preface.hpp"
#include "transport_usb/usb_provider.hpp"

namespace vhb::transport_usb {

namespace {

using boost::asio::ip::tcp;

struct ReverseAccepted {
  boost::system::error_code ec;
  tcp::socket socket;
};

// Holds the acceptor by shared pointer for the length of the wait. Errors come back as a value
// beside the socket, not as an exception.
rt::Task<ReverseAccepted> accept_reverse_one(std::shared_ptr<tcp::acceptor> acceptor) {
  auto [ec, socket] = co_await acceptor->async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ReverseAccepted{ec, std::move(socket)};
}

// One accepted connection: the preface within 15 s, then the queue, waiting
// for room while keeping its admission.
rt::Task<void> admit_reverse_link(tcp::socket socket, std::string peer_path, rt::Semaphore::Permit admission,
                                  rt::Sender<InboundLink> inbound) {
  boost::system::error_code ignored;
  // Only a latency setting, so a failure does not stop the link.
  socket.set_option(tcp::no_delay(true), ignored);
  auto pipe = transport_tcp::split_socket(std::move(socket));
  auto exchanging = exchange_mux_preface(*pipe.reader, *pipe.writer);
  auto exchanged =
      co_await transport::run_with_deadline(rt::never_cancelled(), kReverseHandshakeTimeout, std::move(exchanging));
  if (!exchanged) co_return;  // the socket closes with the pipe
  // A closed queue drops the link, closing it.
  (void)co_await inbound.send(InboundLink{std::move(peer_path), std::move(pipe)});
  (void)admission;
}

rt::Task<void> accept_reverse_links(std::shared_ptr<tcp::acceptor> acceptor, rt::CancellationToken token,
                                    std::string peer_path, std::shared_ptr<rt::Semaphore> admissions,
                                    rt::Sender<InboundLink> inbound) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto accepting = accept_reverse_one(acceptor);
    auto accepted = co_await rt::with_cancel(token, std::move(accepting));
    if (!accepted) co_return;  // the listener closes with this frame
    if (accepted->ec) {
      // Not spinning on a failure that repeats at once (out of descriptors).
      auto pausing = rt::sleep_for(kReverseAcceptRetryDelay, token);
      (void)co_await std::move(pausing);
      continue;
    }
    // Taken without waiting: when no permit is free the new socket is closed at once, and the loop
    // goes on accepting.
    auto admission = admissions->try_acquire();
    if (!admission) {
      boost::system::error_code ignored;
      accepted->socket.close(ignored);
      continue;
    }
    // Runs in its own task so that a slow preface does not hold up the next accept. The permit
    // moves along with the socket.
    rt::spawn(ex, admit_reverse_link(std::move(accepted->socket), peer_path, std::move(*admission), inbound));
  }
}

}  // namespace

rt::Task<void> UsbProvider::install_reverse_link(std::string serial) {
  // Held until the end, across the adb command too, so two calls for one serial cannot both pass
  // the check below and install twice.
  auto guard = co_await reverses_lock_.lock();
  if (reverses_.contains(serial) || !config_.reverse_port) co_return;
  // Port 0 lets the system choose a free port, which is read back below for the adb command.
  const tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  auto opened = transport_tcp::open_tcp_acceptor(ex_, loopback, transport_tcp::LISTEN_BACKLOG);
  if (!opened) {
    VHB_LOG_WARN(kProviderLogTarget, "USB reverse listener", log::field("error", opened.error().message()));
    co_return;
  }
  auto acceptor = std::move(*opened);
  boost::system::error_code ec;
  const auto local = acceptor->local_endpoint(ec);
  if (ec) co_return;
  const std::uint16_t host_port = local.port();
  // Device port first, host port second: with a reverse port of 7000 and a chosen port of 50123,
  // adb gets "reverse tcp:7000 tcp:50123".
  auto reversing = adb_->run_command(
      serial, {"reverse", "tcp:" + std::to_string(*config_.reverse_port), "tcp:" + std::to_string(host_port)});
  auto reversed = co_await std::move(reversing);
  // Nothing is recorded on failure, and the listener closes with this frame, so a later call can
  // try again.
  if (!reversed) {
    VHB_LOG_WARN(kProviderLogTarget, "adb reverse failed; phone-initiated USB links off", log::field("serial", serial),
                 log::field("error", reversed.error().display()));
    co_return;
  }
  // A child token, so this one accept loop can be stopped alone or together with the provider.
  auto token = shutdown_.child();
  // The acceptor already listens, so a connection made since the adb command waits in the backlog
  // until the loop starts.
  rt::spawn(ex_, accept_reverse_links(std::move(acceptor), token, "adb:" + serial, admissions_, inbound_));
  VHB_LOG_DEBUG(kProviderLogTarget, "adb reverse installed", log::field("serial", serial),
                log::field("device_port", *config_.reverse_port), log::field("host_port", host_port));
  // Comes last because it moves the serial away; from here on the entry blocks a second install.
  reverses_.insert_or_assign(std::move(serial), ReverseLink{std::move(token), host_port});
}

rt::Task<void> UsbProvider::drop_device_links(std::string serial) {
  {
    // This lock is released before the next is taken, so the two are not held together here.
    auto guard = co_await forwards_lock_.lock();
    forwards_.erase(serial);
  }
  auto guard = co_await reverses_lock_.lock();
  if (const auto it = reverses_.find(serial); it != reverses_.end()) {
    // Erasing the entry alone would not stop the accept loop, which has its own copy of the token.
    // Sockets already handed to admit_reverse_link do not watch it and carry on.
    it->second.token.cancel();
    reverses_.erase(it);
  }
}

}  // namespace vhb::transport_usb
