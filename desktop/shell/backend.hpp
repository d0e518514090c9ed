#pragma once
// Obtains the desktop's back end: the agent that already serves this data
// directory, or a node started in this process that then offers the same
// IPC endpoint.
#include <boost/system/result.hpp>
#include <mutex>
#include <shared_mutex>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/ipc_entry.hpp"
#include "rt/task.hpp"
#include "shell/send_request.hpp"

namespace vhb::shell {

inline constexpr std::string_view kLogTarget = "vhb_desktop_lib";

// VHB_HOME when set, else the per-user data directory.
std::filesystem::path desktop_home();

rt::Task<boost::system::result<agent::Backend, std::string>> start_desktop_backend(
    std::optional<std::filesystem::path> downloads);

bool is_local(const agent::Backend& backend);

// The application-wide hold of the back end and of this start's pending send.
// Readers clone the back end under a shared lock; the node-event relay is
// its only writer.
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

// Removes the token an in-process endpoint published; an attached back end's
// token belongs to the other process. A missing file is no error.
void cleanup_backend(const agent::Backend& backend);

}  // namespace vhb::shell
