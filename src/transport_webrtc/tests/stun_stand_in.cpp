/*
 * Answers STUN Binding requests on a loopback UDP socket from a thread of its own. The constructor
 * readies the socket before it starts the thread, which then loops over receive, count and reply
 * until the destructor sets the stop flag. The counter and the flag are atomic because the test's
 * thread uses them too.
 */
#include "transport_webrtc/tests/stun_stand_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/crc.hpp>

#include <array>
#include <cstring>

namespace vhb::transport_webrtc::test {

StunStandIn::StunStandIn(Mode mode) : mode_(mode) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
  // Port 0 was bound, so the system picked a free one; it is read back here for url().
  socklen_t len = sizeof at;
  (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
  port_ = ntohs(at.sin_port);
  // A receive gives up after 20 ms, so the loop sees the stop flag even when nothing arrives.
  timeval wait{0, 20'000};
  (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  thread_ = std::thread([this] { serve(); });
}

StunStandIn::~StunStandIn() {
  stop_ = true;
  // Joined before the close, since the thread still uses the socket.
  thread_.join();
  ::close(fd_);
}

std::string StunStandIn::url() const { return "stun:127.0.0.1:" + std::to_string(port_); }

void StunStandIn::serve() {
  while (!stop_) {
    std::array<std::uint8_t, 1500> in{};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const auto n = ::recvfrom(fd_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A timed-out receive gives -1 and also goes round again here.
    if (n < 20 || in[0] != 0x00 || in[1] != 0x01) continue;
    ++requests_;
    if (mode_ == Mode::silent) continue;
    // Header, MAPPED-ADDRESS (the transaction id of 16 bytes echoed), FINGERPRINT.
    std::array<std::uint8_t, 40> out{0x01, 0x01, 0x00, 20};
    std::memcpy(out.data() + 4, in.data() + 4, 16);
    const std::uint8_t mapped[] = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01};
    std::memcpy(out.data() + 20, mapped, sizeof mapped);
    out[26] = static_cast<std::uint8_t>(ntohs(from.sin_port) >> 8);
    out[27] = static_cast<std::uint8_t>(ntohs(from.sin_port) & 0xff);
    in_addr public_address{};
    (void)::inet_pton(AF_INET, kStandInMappedAddress, &public_address);
    std::memcpy(out.data() + 28, &public_address, 4);
    boost::crc_32_type crc;
    // Covers the 32 bytes before the fingerprint, though the length in the header (12 + 8 = 20)
    // already includes it.
    crc.process_bytes(out.data(), 32);
    const std::uint32_t fingerprint = crc.checksum() ^ 0x5354554eu;
    const std::uint8_t head[] = {0x80, 0x28, 0x00, 0x04};
    std::memcpy(out.data() + 32, head, 4);
    for (int i = 0; i < 4; ++i) out[36 + i] = static_cast<std::uint8_t>(fingerprint >> (24 - 8 * i));
    (void)::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

}  // namespace vhb::transport_webrtc::test
