#pragma once
// The application-wide hold of the back end and of this start's pending send.
// Readers clone the back end under a shared lock; the node-event relay is
// its only writer.
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "agent/ipc_entry.hpp"
#include "shell/send_request.hpp"

namespace vhb::shell {

class Bridge {
 public:
  Bridge(agent::Backend backend, std::optional<SendRequest> pending)
      : backend_(std::move(backend)), pending_(std::move(pending)) {}

  agent::Backend backend() const {
    std::shared_lock lock(backend_mutex_);
    return backend_;
  }
  // The previous back end is released once its last clone goes.
  void replace_backend(agent::Backend backend) {
    std::unique_lock lock(backend_mutex_);
    backend_ = std::move(backend);
  }
  // Empties the slot: a second call answers nothing.
  std::optional<SendRequest> take_pending_send() {
    std::lock_guard lock(pending_mutex_);
    auto taken = std::move(pending_);
    pending_.reset();
    return taken;
  }

 private:
  mutable std::shared_mutex backend_mutex_;
  agent::Backend backend_;
  std::mutex pending_mutex_;
  std::optional<SendRequest> pending_;
};

}  // namespace vhb::shell
