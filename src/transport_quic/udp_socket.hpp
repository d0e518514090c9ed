#pragma once
// One UDP socket with batched I/O: many datagrams per system call in both
// directions (recvmmsg with GRO, sendmsg with GSO), so that a connection
// moving bulk data does not pay a system call per packet.
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rt/task.hpp"

namespace vhb::transport_quic {

using UdpEndpoint = boost::asio::ip::udp::endpoint;

class UdpSocket {
 public:
  // Largest train handed to send(): one UDP payload of a GSO send.
  static constexpr std::size_t kMaxTrainBytes = 65000;
  static constexpr std::size_t kMaxTrainSegments = 64;

  // Binds exactly `local` (no address reuse: a port in use is an error).
  static boost::system::result<std::unique_ptr<UdpSocket>> bind(rt::Executor ex, const UdpEndpoint& local);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // The bound address as the system reports it (port 0 resolved).
  const UdpEndpoint& local() const { return local_; }

  // Wait until the socket can be read or written; an error once it is closed.
  rt::Task<boost::system::error_code> wait_readable();
  rt::Task<boost::system::error_code> wait_writable();

  struct Datagram {
    UdpEndpoint from;
    std::span<const std::uint8_t> data;  // valid until the next receive_batch()
  };
  // Takes what is queued, up to one batch, without waiting. Empty when nothing was.
  const std::vector<Datagram>& receive_batch();

  enum class SendStatus : std::uint8_t { sent, would_block, failed };
  // Sends `data` as datagrams of `segment` bytes each, the last one possibly
  // shorter (one datagram when `data` is no longer than `segment`).
  SendStatus send(const UdpEndpoint& to, std::span<const std::uint8_t> data, std::size_t segment);

  void close();
  bool is_open() const;

 private:
  UdpSocket(rt::Executor ex);
  SendStatus send_segments_one_by_one(const UdpEndpoint& to, std::span<const std::uint8_t> data, std::size_t segment);

  boost::asio::ip::udp::socket socket_;
  UdpEndpoint local_;
  bool gso_ = true;
  bool gro_ = false;
  std::vector<std::uint8_t> rx_storage_;
  std::vector<mmsghdr> rx_msgs_;
  std::vector<std::uint8_t> rx_control_;
  std::vector<UdpEndpoint> rx_from_;
  std::vector<iovec> rx_iov_;
  std::vector<Datagram> rx_out_;
};

}  // namespace vhb::transport_quic
