/*
 * Answers requests by method name, and lets a test hold back a "wait" until it releases that id.
 * The gates and the request count share one mutex, which is never held across a co_await; the
 * subscriber count is an atomic of its own.
 */
#include "ipc_test_support.hpp"

namespace vhb::ipc::test {

// Whoever asks first, the waiting request or the releasing test, makes the event, and the other
// finds the same one.
std::shared_ptr<rt::Event> ScriptedHandler::gate(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto& g = gates_[id];
  if (!g) g = std::make_shared<rt::Event>();
  return g;
}

void ScriptedHandler::release(const std::string& id) { gate(id)->set(); }

std::size_t ScriptedHandler::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::shared_ptr<void> ScriptedHandler::subscribed() {
  subscribers_->fetch_add(1);
  // The pointer is null but still owns a deleter, which runs when the last copy goes. It holds the
  // counter by shared_ptr, so it may outlive the handler.
  return std::shared_ptr<void>(nullptr, [count = subscribers_](void*) { count->fetch_sub(1); });
}

rt::Task<boost::system::result<nlohmann::json, std::string>> ScriptedHandler::handle(nlohmann::json request) {
  using R = boost::system::result<nlohmann::json, std::string>;
  {
    // The block ends the lock before gate() and requests() below, which take the same
    // non-recursive mutex.
    std::lock_guard lock(mutex_);
    ++requests_;
  }
  const std::string method = request.value("method", "");
  const nlohmann::json params = request.contains("params") ? request["params"] : nlohmann::json();
  if (method == "echo") co_return R(boost::system::in_place_value, params);
  if (method == "fail") co_return R(boost::system::in_place_error, params.value("text", ""));
  if (method == "wait") {
    const std::string id = params.value("id", "");
    auto g = gate(id);
    co_await g->wait();
    co_return R(boost::system::in_place_value, id);
  }
  // Without a push sender, "publish" falls through to the unknown method error.
  if (method == "publish" && pushes_) {
    pushes_->send(std::make_shared<const std::string>(params.dump()));
    co_return R(boost::system::in_place_value, nullptr);
  }
  // The count includes this request itself.
  if (method == "count") co_return R(boost::system::in_place_value, requests());
  if (method == "status") {
    nlohmann::json status = nlohmann::json::object();
    status["running"] = true;
    status["pid"] = static_cast<std::int64_t>(::getpid());
    co_return R(boost::system::in_place_value, std::move(status));
  }
  co_return R(boost::system::in_place_error, "bad request: unknown method");
}

}  // namespace vhb::ipc::test
