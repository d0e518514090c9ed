#pragma once
// The trust check that the caller of a session handshake passes in: may the
// authenticated peer have a session, and with which grants.
#include <boost/system/result.hpp>
#include <string>
#include <string_view>

#include "identity/device_info.hpp"
#include "rt/task.hpp"
#include "protocol/grant.hpp"

namespace vhb::session {

// The rejection texts of the trust store's verifier.
inline constexpr std::string_view kNotPairedText = "device is not paired";
inline constexpr std::string_view kBlockedText = "device is blocked";

// The peer's grants, or the text that rejects it.
using VerifyResult = boost::system::result<protocol::Grants, std::string>;

class PeerVerifier {
 public:
  virtual ~PeerVerifier() = default;
  // `peer` is the DeviceInfo of the peer's hello, already checked against the
  // key its Noise handshake proved (so the public key is the peer's).
  virtual rt::Task<VerifyResult> verify(const identity::DeviceInfo& peer) = 0;
};

}  // namespace vhb::session
