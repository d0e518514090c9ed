#pragma once
// The requests with which a paired device rings, locates or locks this one,
// and this device's answer to a lock. The answer to a find request is a
// `DeviceLocation` (feature/location.hpp).
#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace vhb::feature {

struct FindRequest {
  bool ring = false;
  std::optional<std::uint32_t> ring_secs{};  // none: the default ring time
  bool locate = false;
  std::optional<std::string> message{};
  bool operator==(const FindRequest&) const = default;
};

constexpr auto codec_record(codec::tag<FindRequest>) {
  return codec::record<FindRequest>(
      "FindRequest", codec::field("ring", &FindRequest::ring), codec::field("ring_secs", &FindRequest::ring_secs),
      codec::field("locate", &FindRequest::locate), codec::field("message", &FindRequest::message));
}

struct LockDone {
  bool locked = false;
  std::optional<std::string> note{};
  bool operator==(const LockDone&) const = default;
};

constexpr auto codec_record(codec::tag<LockDone>) {
  return codec::record<LockDone>("LockDone", codec::field("locked", &LockDone::locked),
                                 codec::field("note", &LockDone::note));
}

}  // namespace vhb::feature
