#include "rt/cancellation.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vhb::rt {

struct CancellationToken::Registration::State {
  // Tokens are cancelled, registered on and unregistered from any thread.
  std::mutex mutex;
  // Set under the mutex; read without it, as every wait looks at it at each wake-up.
  std::atomic<bool> cancelled = false;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  std::vector<std::weak_ptr<State>> children;
};

namespace {

void cancel_state(const std::shared_ptr<CancellationToken::Registration::State>& s) {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  std::vector<std::weak_ptr<CancellationToken::Registration::State>> children;
  {
    std::lock_guard lock(s->mutex);
    if (s->cancelled) return;
    s->cancelled = true;
    callbacks.swap(s->callbacks);
    children.swap(s->children);
  }
  // Outside the lock: a callback may unregister itself or look at the token.
  for (auto& [id, fn] : callbacks) fn();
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
      state_->callbacks.emplace_back(reg.id_, std::move(fn));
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
    for (auto it = s->callbacks.begin(); it != s->callbacks.end(); ++it) {
      if (it->first == id_) {
        dropped = std::move(it->second);
        s->callbacks.erase(it);
        break;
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
