#pragma once
// The organisation policy in force, shared by everything that consults it.
//
// One record behind a read-write lock for the life of its owner. A reader
// takes the lock for the read alone and lets go of it before it awaits
// anything or calls another service, so a slow prompt never holds up a policy
// change; a change replaces the record whole, so every reader sees one
// complete policy, the old or the new.
#include <memory>
#include <shared_mutex>
#include <utility>

#include "policy/policy.hpp"
#include "protocol/capability.hpp"

namespace vhb::policy {

// Copies share one record.
class SharedPolicy {
 public:
  // No restrictions.
  SharedPolicy();
  explicit SharedPolicy(Policy initial);

  // Calls `f` with the policy under the read lock; `f` must not wait.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(state_->mutex);
    return std::forward<F>(f)(std::as_const(state_->policy));
  }
  Policy snapshot() const;
  // Replaces the whole record under the write lock.
  void replace(Policy next) const;

 private:
  struct State {
    mutable std::shared_mutex mutex;
    Policy policy;
  };
  std::shared_ptr<State> state_;
};

// Whether the policy lists the capability among those it turns off; the
// lock is let go of before the answer is returned.
bool is_disabled(const SharedPolicy& policy, protocol::Capability capability);

}  // namespace vhb::policy
