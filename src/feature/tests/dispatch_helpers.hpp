#pragma once
// What the tests of the feature dispatcher share: the texts a stream's opener
// receives, and a policy that turns kinds off.
#include <string>
#include <vector>

#include "policy/policy.hpp"
#include "protocol/capability.hpp"
#include "rt/task.hpp"
#include "session/session_stream.hpp"

namespace vhb::feature::test {

// What the opener of a stream receives, one text per message, until the end
// ("end") or a failure ("failed").
inline rt::Task<std::vector<std::string>> stream_texts(session::SessionStream& stream) {
  std::vector<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto next = co_await stream.recv_envelope();
    if (next && !*next) {
      seen.push_back("end");
      break;
    }
    if (next) {
      seen.push_back("message");
    } else if (next.error().kind() == session::SessionError::Kind::PeerError) {
      seen.push_back(next.error().display());
    } else {
      seen.push_back("failed");
      break;
    }
  }
  co_return seen;
}

inline policy::Policy policy_disabling(std::vector<protocol::Capability> kinds) {
  policy::Policy p;
  p.disabled_capabilities = std::move(kinds);
  return p;
}

inline const std::string kBlockedText = "peer error Rejected: blocked by the organisation's policy on that device";

}  // namespace vhb::feature::test
