#pragma once
// Network namespaces for tests that need a real network: each one a fresh
// stack with its own interfaces, created with `ip netns` (which needs root)
// and removed with the object. Nothing sent inside one leaves it.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "testing/process.hpp"

namespace vhb::testing {

class NetworkNamespace {
 public:
  // A new, empty namespace with loopback up; its name is unique to this
  // process and `tag`. Throws std::runtime_error when it cannot be made.
  explicit NetworkNamespace(std::string_view tag);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }

  // Runs `ip -n <name> <args...>`; throws with its error output when it fails.
  void ip(const std::vector<std::string>& args) const;

  // Moves the calling thread into the namespace (for threads the test made).
  void enter_this_thread() const;

  // A new thread inside the namespace, running `fn`.
  std::thread thread(std::function<void()> fn) const;

  // Runs `fn` on a thread inside the namespace and gives its result (or
  // rethrows what it threw).
  template <class F>
  auto run(F&& fn) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
      thread([&] {
        try {
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<R> out;
      thread([&] {
        try {
          out.emplace(fn());
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
      return std::move(*out);
    }
  }

  // `argv` run inside the namespace (`ip netns exec`), waited for as run_process does.
  ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                            std::chrono::seconds timeout = std::chrono::seconds(60)) const;

 private:
  std::string name_;
};

// Two hosts on one link: namespaces `a` and `b` joined by a veth pair whose
// ends are both named "lan0" (a name the virtual-adapter rule keeps),
// addressed 10.47.0.1/24 and 10.47.0.2/24, each with a default route over
// the link so that the limited broadcast is routable.
struct LanPair {
  static constexpr const char* kInterface = "lan0";
  static constexpr const char* kAddressA = "10.47.0.1";
  static constexpr const char* kAddressB = "10.47.0.2";
  static constexpr const char* kBroadcast = "10.47.0.255";

  // Nothing, with the reason in `why`, when namespaces cannot be made here
  // (not root, or no `ip`): the caller skips its test.
  static std::unique_ptr<LanPair> create(std::string* why);

  NetworkNamespace a{"a"};
  NetworkNamespace b{"b"};

 private:
  LanPair();
};

// Polls `done` every few milliseconds for at most `timeout`.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace vhb::testing
