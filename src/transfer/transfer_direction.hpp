#pragma once
#include <cstdint>

#include "codec/codec.hpp"

namespace vhb::transfer {

// Which way a transfer goes, seen from this device.
enum class TransferDirection : std::uint8_t { send, receive };

constexpr auto codec_enum(codec::tag<TransferDirection>) {
  return codec::enumeration<TransferDirection>("TransferDirection",
                                               codec::variant(TransferDirection::send, "send", "Send"),
                                               codec::variant(TransferDirection::receive, "receive", "Receive"));
}

}  // namespace vhb::transfer
