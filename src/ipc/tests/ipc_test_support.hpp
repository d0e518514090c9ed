#pragma once
// What the IPC tests share: a request handler with a few scripted methods,
// and an agent served on a temporary data directory.
#include <boost/asio/io_context.hpp>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "ipc/endpoint.hpp"
#include "ipc/server.hpp"
#include "rt/event.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::ipc {

inline void PrintTo(const IpcError& e, std::ostream* os) { *os << e.display(); }

}  // namespace vhb::ipc

namespace vhb::ipc::test {

// "echo" answers its params, "fail" fails with params.text, "wait" answers
// params.id once release(id) was called, "count" answers how many requests came.
class ScriptedHandler final : public IpcRequestHandler {
 public:
  rt::Task<boost::system::result<nlohmann::json, std::string>> handle(nlohmann::json request) override;
  void release(const std::string& id);
  // "publish" sends its params as a push on `pushes` (set before serving).
  void set_pushes(PushSender pushes) { pushes_ = std::move(pushes); }
  std::size_t requests() const;
  // Counts the clients subscribed while their connections last.
  std::shared_ptr<void> subscribed() override;
  std::size_t subscribers() const { return subscribers_->load(); }

 private:
  std::shared_ptr<rt::Event> gate(const std::string& id);
  // handle() runs on the serving thread (a thread of its own in
  // AgentOnAThread); release() and requests() on the test's, which serves in
  // the tests that call them.
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<rt::Event>> gates_;
  std::size_t requests_ = 0;
  std::optional<PushSender> pushes_;
  std::shared_ptr<std::atomic<std::size_t>> subscribers_ = std::make_shared<std::atomic<std::size_t>>(0);
};

inline EndpointEnvironment test_endpoint_env(const std::filesystem::path& runtime_dir) {
  return {.runtime_dir = runtime_dir, .temp_dir = "/nonexistent", .uid = ::geteuid()};
}

}  // namespace vhb::ipc::test
