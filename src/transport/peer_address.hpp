#pragma once
// Where a device can be reached: an IP socket address, a memory endpoint's
// name, a room on a rendezvous service, a USB-attached device or a relay.
//
// Both record forms are internally tagged: a map whose "type" member holds
// the variant's tag ("socket", "memory", "rendezvous", "usb", "relay"),
// followed by the variant's fields as strings, e.g.
//   {"type":"socket","addr":"[fe80::1%7]:47822"}
// Readers also take the positional form ["socket","192.0.2.7:47822"].
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "codec/codec.hpp"

namespace vhb::transport {

// An IPv4 address and port, or an IPv6 address with port, flow label and
// scope id. Never a host name.
class SocketAddress {
 public:
  enum class Family : std::uint8_t { V4, V6 };

  SocketAddress() = default;
  static SocketAddress v4(std::array<std::uint8_t, 4> ip, std::uint16_t port);
  static SocketAddress v6(std::array<std::uint8_t, 16> ip, std::uint16_t port, std::uint32_t flow_label = 0,
                          std::uint32_t scope_id = 0);

  // "a.b.c.d:port" (no leading zeros in an octet), or "[v6]:port" or
  // "[v6%scope]:port" with any RFC 4291 form inside the brackets; the flow
  // label of a parsed address is 0.
  static std::optional<SocketAddress> parse(std::string_view text);
  // IPv4 dotted; IPv6 in its RFC 5952 form (an IPv4-mapped address with a
  // dotted tail), "%scope" only when the scope id is not 0; then ":port".
  std::string to_string() const;

  Family family() const { return family_; }
  // 4 bytes for IPv4, 16 for IPv6.
  std::span<const std::uint8_t> ip() const { return {ip_.data(), family_ == Family::V4 ? 4u : 16u}; }
  std::uint16_t port() const { return port_; }
  std::uint32_t flow_label() const { return flow_label_; }
  std::uint32_t scope_id() const { return scope_id_; }

  // Family, address bytes and port, and for IPv6 the flow label and scope id.
  bool operator==(const SocketAddress&) const = default;

 private:
  Family family_ = Family::V4;
  std::array<std::uint8_t, 16> ip_{};
  std::uint16_t port_ = 0;
  std::uint32_t flow_label_ = 0;
  std::uint32_t scope_id_ = 0;
};

// The text of an IPv6 address alone, in the RFC 5952 form.
std::string ipv6_text(const std::array<std::uint8_t, 16>& ip);

class PeerAddress {
 public:
  struct Socket {
    SocketAddress addr;
    bool operator==(const Socket&) const = default;
  };
  struct Memory {
    std::string name;
    bool operator==(const Memory&) const = default;
  };
  struct Rendezvous {
    std::string server;
    std::string room;
    bool operator==(const Rendezvous&) const = default;
  };
  struct Usb {
    std::string path;  // "adb:" and the serial for the USB auto-connect
    bool operator==(const Usb&) const = default;
  };
  struct Relay {
    std::string url;
    std::string token;  // never shown in an endpoint's text
    bool operator==(const Relay&) const = default;
  };
  // In declared order: the position is the variant's number.
  using Value = std::variant<Socket, Memory, Rendezvous, Usb, Relay>;

  PeerAddress() = default;
  PeerAddress(Value v) : value_(std::move(v)) {}  // NOLINT: each variant is an address
  static PeerAddress socket(SocketAddress addr) { return Value(Socket{addr}); }
  static PeerAddress memory(std::string name) { return Value(Memory{std::move(name)}); }
  static PeerAddress rendezvous(std::string server, std::string room) {
    return Value(Rendezvous{std::move(server), std::move(room)});
  }
  static PeerAddress usb(std::string path) { return Value(Usb{std::move(path)}); }
  static PeerAddress relay(std::string url, std::string token) {
    return Value(Relay{std::move(url), std::move(token)});
  }

  const Value& value() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }
  // "socket", "memory", "rendezvous", "usb" or "relay".
  std::string_view tag() const;

  // Same variant and every field equal (texts byte for byte).
  bool operator==(const PeerAddress&) const = default;

 private:
  Value value_;
};

}  // namespace vhb::transport

template <>
struct vhb::codec::Codec<vhb::transport::PeerAddress> {
  static void write(ValueWriter& w, const vhb::transport::PeerAddress& a);
  static Result<void> read(ValueReader& r, vhb::transport::PeerAddress& out);
};
