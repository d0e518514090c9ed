#include "transport_quic/udp_socket.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/close_on_exec.hpp"

namespace vhb::transport_quic {

namespace {

constexpr std::size_t kReceiveBatch = 32;
constexpr std::size_t kReceiveBufferBytes = 65536;
// Room for one UDP_GRO control message (an int) with its header.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(int));
constexpr int kSocketBufferBytes = 4 << 20;

// Loopback and a fast LAN deliver faster than one task drains; deep buffers
// keep bursts from being dropped. The system may cap the value; that is fine.
void enlarge_buffers(int fd) {
  int size = kSocketBufferBytes;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS; }

}  // namespace

UdpSocket::UdpSocket(rt::Executor ex) : socket_(std::move(ex)) {}

UdpSocket::~UdpSocket() { close(); }

boost::system::result<std::unique_ptr<UdpSocket>> UdpSocket::bind(rt::Executor ex, const UdpEndpoint& local) {
  std::unique_ptr<UdpSocket> s(new UdpSocket(std::move(ex)));
  boost::system::error_code ec;
  // Close-on-exec from the start: no program the node runs keeps the port.
  const int made = platform::open_close_on_exec_socket(local.protocol().family(), SOCK_DGRAM, IPPROTO_UDP);
  if (made < 0) return boost::system::error_code(errno, boost::system::system_category());
  s->socket_.assign(local.protocol(), made, ec);
  if (ec) {
    ::close(made);
    return ec;
  }
  s->socket_.non_blocking(true, ec);
  if (ec) return ec;
  // No SO_REUSEADDR, on purpose. UDP has no TIME_WAIT: the port of a closed
  // socket is free at once, so a restart after closed connections binds
  // without it. With it, Linux would let a second socket bind the port while
  // the first is still open and split the datagrams between them; a node
  // started twice must fail instead. (Windows builds want SO_EXCLUSIVEADDRUSE
  // here for the same guarantee.)
  s->socket_.bind(local, ec);
  if (ec) return ec;
  s->local_ = s->socket_.local_endpoint(ec);
  if (ec) return ec;

  const int fd = s->socket_.native_handle();
  enlarge_buffers(fd);
  int on = 1;
  s->gro_ = ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0;

  s->rx_storage_.resize(kReceiveBatch * kReceiveBufferBytes);
  s->rx_msgs_.resize(kReceiveBatch);
  s->rx_control_.resize(kReceiveBatch * kControlBytes);
  s->rx_from_.resize(kReceiveBatch);
  s->rx_iov_.resize(kReceiveBatch);
  s->rx_out_.reserve(kReceiveBatch * 8);
  return s;
}

rt::Task<boost::system::error_code> UdpSocket::wait_readable() {
  auto [ec] = co_await socket_.async_wait(boost::asio::socket_base::wait_read,
                                          boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec;
}

rt::Task<boost::system::error_code> UdpSocket::wait_writable() {
  auto [ec] = co_await socket_.async_wait(boost::asio::socket_base::wait_write,
                                          boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec;
}

const std::vector<UdpSocket::Datagram>& UdpSocket::receive_batch() {
  rx_out_.clear();
  if (!socket_.is_open()) return rx_out_;
  for (std::size_t i = 0; i < kReceiveBatch; ++i) {
    rx_iov_[i].iov_base = rx_storage_.data() + i * kReceiveBufferBytes;
    rx_iov_[i].iov_len = kReceiveBufferBytes;
    msghdr& h = rx_msgs_[i].msg_hdr;
    std::memset(&h, 0, sizeof(h));
    h.msg_name = rx_from_[i].data();
    h.msg_namelen = static_cast<socklen_t>(rx_from_[i].capacity());
    h.msg_iov = &rx_iov_[i];
    h.msg_iovlen = 1;
    h.msg_control = rx_control_.data() + i * kControlBytes;
    h.msg_controllen = kControlBytes;
    rx_msgs_[i].msg_len = 0;
  }
  const int n = ::recvmmsg(socket_.native_handle(), rx_msgs_.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
  if (n <= 0) return rx_out_;
  for (int i = 0; i < n; ++i) {
    msghdr& h = rx_msgs_[i].msg_hdr;
    rx_from_[i].resize(h.msg_namelen);
    std::size_t segment = rx_msgs_[i].msg_len;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int gro_size = 0;
        std::memcpy(&gro_size, CMSG_DATA(c), sizeof(gro_size));
        if (gro_size > 0) segment = static_cast<std::size_t>(gro_size);
      }
    }
    const auto* base = static_cast<const std::uint8_t*>(rx_iov_[i].iov_base);
    const std::size_t total = rx_msgs_[i].msg_len;
    // A GRO train: equal segments, the last possibly shorter.
    for (std::size_t off = 0; off < total; off += segment) {
      rx_out_.push_back({rx_from_[i], std::span(base + off, std::min(segment, total - off))});
    }
  }
  return rx_out_;
}

UdpSocket::SendStatus UdpSocket::send(const UdpEndpoint& to, std::span<const std::uint8_t> data, std::size_t segment) {
  if (!socket_.is_open()) return SendStatus::failed;
  if (data.size() > segment && !gso_) return send_segments_one_by_one(to, data, segment);

  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr h{};
  h.msg_name = const_cast<sockaddr*>(to.data());
  h.msg_namelen = static_cast<socklen_t>(to.size());
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  if (data.size() > segment) {
    h.msg_control = control;
    h.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto seg = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(c), &seg, sizeof(seg));
  }
  for (;;) {
    const ssize_t n = ::sendmsg(socket_.native_handle(), &h, MSG_DONTWAIT);
    if (n >= 0) return SendStatus::sent;
    const int err = errno;
    if (err == EINTR) continue;
    if (would_block(err)) return SendStatus::would_block;
    if (data.size() > segment && (err == EIO || err == EINVAL || err == EOPNOTSUPP)) {
      // The device or kernel cannot segment: send each datagram by itself from now on.
      gso_ = false;
      return send_segments_one_by_one(to, data, segment);
    }
    // Unreachable peers and the like: the datagrams are lost, as on the wire.
    return SendStatus::failed;
  }
}

UdpSocket::SendStatus UdpSocket::send_segments_one_by_one(const UdpEndpoint& to, std::span<const std::uint8_t> data,
                                                          std::size_t segment) {
  std::array<mmsghdr, kMaxTrainSegments> msgs{};
  std::array<iovec, kMaxTrainSegments> iovs{};
  std::size_t count = 0;
  for (std::size_t off = 0; off < data.size() && count < kMaxTrainSegments; off += segment, ++count) {
    iovs[count] = {const_cast<std::uint8_t*>(data.data() + off), std::min(segment, data.size() - off)};
    msghdr& h = msgs[count].msg_hdr;
    h.msg_name = const_cast<sockaddr*>(to.data());
    h.msg_namelen = static_cast<socklen_t>(to.size());
    h.msg_iov = &iovs[count];
    h.msg_iovlen = 1;
  }
  std::size_t done = 0;
  while (done < count) {
    const int n =
        ::sendmmsg(socket_.native_handle(), msgs.data() + done, static_cast<unsigned>(count - done), MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    // A partly sent train: the rest is lost and recovered like any loss.
    if (would_block(err)) return done == 0 ? SendStatus::would_block : SendStatus::sent;
    return done == 0 ? SendStatus::failed : SendStatus::sent;
  }
  return SendStatus::sent;
}

void UdpSocket::close() {
  boost::system::error_code ec;
  if (socket_.is_open()) socket_.close(ec);
}

bool UdpSocket::is_open() const { return socket_.is_open(); }

}  // namespace vhb::transport_quic
