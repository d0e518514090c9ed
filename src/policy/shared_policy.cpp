/*
 * Guards a single policy with a reader-writer lock: lookups run inside read() under the shared
 * side, and a replacement takes the exclusive side.
 */
#include "policy/shared_policy.hpp"

#include <algorithm>

namespace vhb::policy {

SharedPolicy::SharedPolicy() : SharedPolicy(Policy{}) {}

SharedPolicy::SharedPolicy(Policy initial) : state_(std::make_shared<State>()) { state_->policy = std::move(initial); }

Policy SharedPolicy::snapshot() const {
  return read([](const Policy& p) { return p; });
}

// Const because it changes the shared record, not this handle, so a holder of a const copy can
// still install a policy.
void SharedPolicy::replace(Policy next) const {
  std::unique_lock lock(state_->mutex);
  state_->policy = std::move(next);
}

bool is_disabled(const SharedPolicy& policy, protocol::Capability capability) {
  return policy.read([&](const Policy& p) {
    return std::find(p.disabled_capabilities.begin(), p.disabled_capabilities.end(), capability) !=
           p.disabled_capabilities.end();
  });
}

}  // namespace vhb::policy
