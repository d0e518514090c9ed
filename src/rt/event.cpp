/*
 * Implements an event whose flag and waiter list share one mutex, so setting it and registering a
 * waiter cannot interleave. A task either waits on one event directly or, through watches, on
 * several at once, where first_ready picks the earliest set one in the list.
 */
#include "rt/event.hpp"

#include <vector>

#include "rt/first_ready.hpp"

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
  // The lock stays held from the check of set_ until the waiter is listed; otherwise a set() in
  // between would wake nobody and this task would sleep on.
  co_return co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
    waiters_.add(w);
    lock.unlock();
  });
}

Watch Event::watch() const {
  return Watch(
      const_cast<Event*>(this), [](void* p) { return static_cast<Event*>(p)->is_set(); },
      [](void* p, const std::shared_ptr<Waiter>& w) {
        auto& e = *static_cast<Event*>(p);
        std::lock_guard lock(e.mutex_);
        // True means already set, with the waiter left unregistered.
        if (e.set_) return true;
        e.waiters_.add(w);
        return false;
      });
}

Task<std::optional<std::size_t>> wait_any(std::span<Event* const> list, const CancellationToken& token) {
  std::vector<Watch> sources;
  sources.reserve(list.size());
  for (auto* e : list) sources.push_back(e->watch());
  auto waiting = first_ready(sources, token);
  const auto first = co_await std::move(waiting);
  if (!first) co_return std::nullopt;
  co_return *first;
}

}  // namespace vhb::rt
