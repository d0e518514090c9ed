#include "rt/semaphore.hpp"

#include <algorithm>

namespace vhb::rt {

namespace {
struct Request {
  std::size_t n;
  std::shared_ptr<Waiter> waiter;
  bool granted = false;
};
}  // namespace

struct Semaphore::State {
  // Acquirers park on their own executors, a permit goes back on whichever
  // thread drops it, and a cancelled token ends a wait on the cancelling thread.
  std::mutex mutex;
  std::size_t available;
  bool closed = false;
  std::deque<std::shared_ptr<Request>> queue;

  // Hands permits to the requests at the head of the queue, in order.
  void grant_locked() {
    while (!queue.empty()) {
      auto& head = queue.front();
      if (head->waiter->is_done()) {
        queue.pop_front();
        continue;
      }
      if (available < head->n) return;
      available -= head->n;
      head->granted = true;
      auto req = std::move(head);
      queue.pop_front();
      if (!req->waiter->wake()) {
        // It was cancelled at this very moment: take the permits back.
        req->granted = false;
        available += req->n;
      }
    }
  }
};

Semaphore::Semaphore(std::size_t permits) : s_(std::make_shared<State>()) { s_->available = permits; }

Task<boost::system::result<Semaphore::Permit, SemaphoreError>> Semaphore::acquire(const CancellationToken& token,
                                                                                  std::size_t n) {
  auto s = s_;
  std::unique_lock lock(s->mutex);
  if (s->closed) co_return SemaphoreError::closed;
  if (s->queue.empty() && s->available >= n) {
    s->available -= n;
    co_return Permit(s, n);
  }
  auto req = std::make_shared<Request>();
  req->n = n;
  auto status = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
    req->waiter = w;
    w->on_abandon([s, req] {
      std::lock_guard l(s->mutex);
      std::erase(s->queue, req);
      s->grant_locked();  // the head may have been the one holding the others back
    });
    s->queue.push_back(req);
    lock.unlock();
  });
  if (status == WaitStatus::cancelled) co_return SemaphoreError::cancelled;
  std::lock_guard l(s->mutex);
  if (!req->granted) co_return SemaphoreError::closed;
  co_return Permit(s, n);
}

boost::system::result<Semaphore::Permit, SemaphoreError> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(s_->mutex);
  if (s_->closed) return SemaphoreError::closed;
  if (!s_->queue.empty() || s_->available < n) return SemaphoreError::no_permits;
  s_->available -= n;
  return Permit(s_, n);
}

void Semaphore::add_permits(std::size_t n) {
  std::lock_guard lock(s_->mutex);
  s_->available += n;
  s_->grant_locked();
}

void Semaphore::close() {
  std::lock_guard lock(s_->mutex);
  s_->closed = true;
  auto queue = std::move(s_->queue);
  s_->queue.clear();
  for (auto& req : queue) req->waiter->wake();  // not granted: they see `closed`
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(s_->mutex);
  return s_->closed;
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(s_->mutex);
  return s_->available;
}

Semaphore::Permit::Permit(Permit&& o) noexcept : s_(std::move(o.s_)), n_(std::exchange(o.n_, 0)) {}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    s_ = std::move(o.s_);
    n_ = std::exchange(o.n_, 0);
  }
  return *this;
}

Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::release() {
  if (!s_ || n_ == 0) return;
  {
    std::lock_guard lock(s_->mutex);
    s_->available += n_;
    s_->grant_locked();
  }
  s_.reset();
  n_ = 0;
}

void Semaphore::Permit::forget() {
  s_.reset();
  n_ = 0;
}

}  // namespace vhb::rt
