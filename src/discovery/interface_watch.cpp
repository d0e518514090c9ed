#include "discovery/interface_watch.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::discovery {

namespace {

namespace asio = boost::asio;

// A netlink socket subscribed to the link and address groups; -1 when the
// kernel refuses it.
int open_change_socket() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes what the kernel has queued: only the fact of a change counts, and a
// queue that overflowed (ENOBUFS) has lost nothing that a fresh reading
// does not give.
void drain(int fd) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS))) continue;
    return;
  }
}

rt::Task<void> follow_changes(std::weak_ptr<InterfaceWatch> weak, int fd, rt::CancellationToken token) {
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor changes(ex, fd);
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto registration =
      token.on_cancel([ex, signal] { asio::post(ex, [signal] { signal->emit(asio::cancellation_type::terminal); }); });
  for (;;) {
    if (token.is_cancelled()) co_return;
    boost::system::error_code ec;
    co_await changes.async_wait(
        asio::posix::descriptor_base::wait_read,
        asio::bind_cancellation_slot(signal->slot(), asio::redirect_error(asio::use_awaitable, ec)));
    // The wait is over: a cancel posted now must find nothing to cancel,
    // for the descriptor may be gone by the time it runs.
    signal->slot().clear();
    if (token.is_cancelled()) co_return;
    if (ec) {
      VHB_LOG_DEBUG("vhb_discovery", "interface changes no longer followed", log::field("error", ec.message()));
      co_return;
    }
    drain(fd);
    if (co_await rt::sleep_for(kInterfaceSettle, token) == rt::WaitStatus::cancelled) co_return;
    drain(fd);
    auto watch = weak.lock();
    if (!watch) co_return;
    watch->refresh();
  }
}

}  // namespace

std::shared_ptr<InterfaceWatch> InterfaceWatch::start(rt::Executor ex, rt::CancellationToken token) {
  auto watch = std::make_shared<InterfaceWatch>();
  // Subscribed before the first reading, so that no change falls in between.
  const int fd = open_change_socket();
  const int refused = errno;
  watch->refresh();
  if (fd < 0) {
    VHB_LOG_DEBUG("vhb_discovery", "interface changes not followed", log::field("error", std::strerror(refused)));
    return watch;
  }
  rt::spawn(std::move(ex), follow_changes(watch, fd, std::move(token)));
  return watch;
}

InterfaceList InterfaceWatch::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

rt::BroadcastReceiver<InterfaceList> InterfaceWatch::subscribe() const { return changes_.subscribe(); }

void InterfaceWatch::refresh() {
  auto listed = platform::enumerate_interface_addresses();
  // A failed reading counts as no interface (the beacon then sends to the
  // limited broadcast address alone).
  InterfaceList next = std::make_shared<const std::vector<platform::InterfaceAddress>>(
      listed ? std::move(*listed) : std::vector<platform::InterfaceAddress>{});
  {
    std::lock_guard lock(mutex_);
    if (*next == *current_) return;
    current_ = next;
  }
  changes_.send(std::move(next));
}

}  // namespace vhb::discovery
