#pragma once
// A counting semaphore, fair in arrival order (a large request at the head is
// never overtaken by later small ones), that can be closed: closing fails every
// waiting and later acquire with `closed`. Thread-safe.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "rt/waiter.hpp"

namespace vhb::rt {

enum class SemaphoreError : std::uint8_t { closed, cancelled, no_permits };

class Semaphore {
  struct State;

 public:
  explicit Semaphore(std::size_t permits);

  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept;
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();
    // Gives the permits back now.
    void release();
    // Keeps the permits taken for good.
    void forget();
    std::size_t count() const { return n_; }

   private:
    friend class Semaphore;
    Permit(std::shared_ptr<State> s, std::size_t n) : s_(std::move(s)), n_(n) {}
    std::shared_ptr<State> s_;
    std::size_t n_ = 0;
  };

  Task<boost::system::result<Permit, SemaphoreError>> acquire(const CancellationToken& token = never_cancelled(),
                                                              std::size_t n = 1);
  boost::system::result<Permit, SemaphoreError> try_acquire(std::size_t n = 1);

  void add_permits(std::size_t n);
  void close();
  bool is_closed() const;
  std::size_t available() const;

 private:
  std::shared_ptr<State> s_;
};

// An async mutex: one holder at a time, waiters served in arrival order.
class AsyncMutex {
 public:
  AsyncMutex() : sem_(1) {}
  using Guard = Semaphore::Permit;
  // Fails only when the token fires while waiting.
  Task<boost::system::result<Guard, SemaphoreError>> lock(const CancellationToken& token = never_cancelled()) {
    return sem_.acquire(token, 1);
  }
  boost::system::result<Guard, SemaphoreError> try_lock() { return sem_.try_acquire(1); }
  bool is_locked() const { return sem_.available() == 0; }

 private:
  Semaphore sem_;
};

}  // namespace vhb::rt
