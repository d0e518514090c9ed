#include "rt/cancellation.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vhb::rt {

namespace {

struct Callback {
  std::uint64_t id = 0;
  std::function<void()> fn;
  bool live = true;
};

}  // namespace

struct CancellationToken::Registration::State {
  // Tokens are cancelled, registered on and unregistered from any thread.
  std::mutex mutex;
  // Set under the mutex; read without it, as every wait looks at it at each wake-up.
  std::atomic<bool> cancelled = false;
  std::uint64_t next_id = 1;
  // In the order registered, so ids ascend. A connection's token carries a
  // registration for every wait parked on it (each of many streams), and
  // waits end all the time: an unregistered callback is found by its id in
  // logarithmic time and only marked gone; the gone ones are swept out once
  // they are most of the list.
  std::vector<Callback> callbacks;
  std::size_t gone = 0;
  std::vector<std::weak_ptr<State>> children;
};

namespace {

void cancel_state(const std::shared_ptr<CancellationToken::Registration::State>& s) {
  std::vector<Callback> callbacks;
  std::vector<std::weak_ptr<CancellationToken::Registration::State>> children;
  {
    std::lock_guard lock(s->mutex);
    if (s->cancelled) return;
    s->cancelled = true;
    callbacks.swap(s->callbacks);
    s->gone = 0;
    children.swap(s->children);
  }
  // Outside the lock: a callback may unregister itself or look at the token.
  for (auto& callback : callbacks) {
    if (callback.live) callback.fn();
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) cancel_state(child);
  }
}

}  // namespace

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void CancellationToken::cancel() const { cancel_state(state_); }

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      // Drop children that are gone so a long-lived parent does not grow.
      std::erase_if(state_->children, [](const auto& w) { return w.expired(); });
      state_->children.push_back(child);
      return CancellationToken(std::move(child));
    }
  }
  child->cancelled = true;
  return CancellationToken(std::move(child));
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> fn) const {
  Registration reg;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      reg.state_ = state_;
      reg.id_ = state_->next_id++;
      state_->callbacks.push_back(Callback{reg.id_, std::move(fn)});
      return reg;
    }
  }
  fn();
  return reg;
}

CancellationToken::Registration::Registration(Registration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancellationToken::Registration::~Registration() { reset(); }

void CancellationToken::Registration::reset() {
  if (auto s = state_.lock()) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(s->mutex);
    auto& callbacks = s->callbacks;
    const auto it = std::lower_bound(callbacks.begin(), callbacks.end(), id_,
                                     [](const Callback& c, std::uint64_t id) { return c.id < id; });
    if (it != callbacks.end() && it->id == id_ && it->live) {
      dropped = std::move(it->fn);
      it->live = false;
      ++s->gone;
      // What is swept out has had its function moved out already.
      while (!callbacks.empty() && !callbacks.back().live) {
        callbacks.pop_back();
        --s->gone;
      }
      if (s->gone > 16 && 2 * s->gone > callbacks.size()) {
        std::erase_if(callbacks, [](const Callback& c) { return !c.live; });
        s->gone = 0;
      }
    }
  }
  state_.reset();
  id_ = 0;
}

const CancellationToken& never_cancelled() {
  static const CancellationToken token;
  return token;
}

}  // namespace vhb::rt
