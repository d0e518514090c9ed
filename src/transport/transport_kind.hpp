#pragma once
// Which transport an endpoint is for. Kinds compare by their number (the
// registry is ordered by it); they travel by their name; dialling orders them
// by rank.
#include <cstdint>
#include <string_view>

#include "codec/codec.hpp"
#include "error/shape.hpp"

namespace vhb::transport {

enum class TransportKind : std::uint8_t { Quic, Tcp, WebRtc, Usb, Relay, Memory };

constexpr auto codec_enum(codec::tag<TransportKind>) {
  using K = TransportKind;
  return codec::enumeration<K>("TransportKind", codec::variant(K::Quic, "quic", "Quic"),
                               codec::variant(K::Tcp, "tcp", "Tcp"), codec::variant(K::WebRtc, "web_rtc", "WebRtc"),
                               codec::variant(K::Usb, "usb", "Usb"), codec::variant(K::Relay, "relay", "Relay"),
                               codec::variant(K::Memory, "memory", "Memory"));
}

// Dial order, lowest first: memory 0, usb 10, quic 20, tcp 30, web_rtc 40, relay 90.
constexpr std::uint8_t rank(TransportKind kind) {
  switch (kind) {
    case TransportKind::Quic: return 20;
    case TransportKind::Tcp: return 30;
    case TransportKind::WebRtc: return 40;
    case TransportKind::Usb: return 10;
    case TransportKind::Relay: return 90;
    case TransportKind::Memory: return 0;
  }
  return 255;
}

// The name shown in endpoint texts and errors; web_rtc shows as "webrtc".
// No reader takes it as a kind.
constexpr std::string_view display_name(TransportKind kind) {
  return kind == TransportKind::WebRtc ? std::string_view("webrtc") : codec::wire_name(kind);
}

}  // namespace vhb::transport

template <>
struct fmt::formatter<vhb::transport::TransportKind> : vhb::error::TextFormatter<vhb::transport::display_name> {};
