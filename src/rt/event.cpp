#include "rt/event.hpp"


namespace vhb::rt {

void Event::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  waiters_.wake_all();
}

void Event::reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

Task<WaitStatus> Event::wait(const CancellationToken& token) {
  std::unique_lock lock(mutex_);
  if (set_) co_return WaitStatus::ready;
  co_return co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
    waiters_.add(w);
    lock.unlock();
  });
}

Task<std::optional<std::size_t>> wait_any(std::span<Event* const> list, const CancellationToken& token) {
  auto first_set = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i]->is_set()) return i;
    return std::nullopt;
  };
  for (;;) {
    if (token.is_cancelled()) co_return std::nullopt;
    if (auto i = first_set()) co_return i;
    auto status = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
      // Register under each event's lock so that a set() after the check wakes us.
      for (auto* e : list) {
        std::lock_guard lock(e->mutex_);
        if (e->set_) {
          w->wake();
          return;
        }
        e->waiters_.add(w);
      }
    });
    if (status == WaitStatus::cancelled) co_return std::nullopt;
  }
}

}  // namespace vhb::rt
