#pragma once
// CancellationToken: a shared flag that long waits look at. Cancelling a token
// cancels its children, never its parent. Thread-safe.
#include <cstdint>
#include <functional>
#include <memory>

namespace vhb::rt {

class CancellationToken {
 public:
  // A fresh token that nothing has cancelled yet.
  CancellationToken();

  bool is_cancelled() const;
  void cancel() const;

  // A token cancelled together with this one (and on its own by cancel()).
  CancellationToken child() const;

  // Keeps a callback registered while alive; the destructor unregisters it.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();
    struct State;

   private:
    friend class CancellationToken;
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  // Runs `fn` once when the token is cancelled, on the thread that cancels it
  // (at once, on this thread, when it is cancelled already). `fn` must not block.
  Registration on_cancel(std::function<void()> fn) const;

  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

 private:
  using State = Registration::State;
  explicit CancellationToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// A token that is never cancelled; the default for waits that take one.
const CancellationToken& never_cancelled();

}  // namespace vhb::rt
