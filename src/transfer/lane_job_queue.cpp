/*
 * A bounded queue whose limit is worked out anew at each check from the number of queues alive, so
 * it shrinks as more sends start. One mutex guards the jobs and both flags. A coroutine that has
 * to wait registers its waiter while still holding that mutex and releases it only then, so a
 * change made in between cannot go unnoticed.
 */
#include "transfer/lane_job_queue.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace vhb::transfer {

namespace {

// Queues alive in this process: one per send in progress.
std::atomic<std::size_t>& queues_alive() {
  static std::atomic<std::size_t> n{0};
  return n;
}

}  // namespace

LaneJobQueue::LaneJobQueue(std::size_t capacity) : capacity_(capacity) { queues_alive().fetch_add(1); }

LaneJobQueue::~LaneJobQueue() { queues_alive().fetch_sub(1); }

std::size_t LaneJobQueue::capacity() const {
  // One queue gets 32, cut to its default capacity of 8; five get 6 each; twenty get 1, raised to
  // the minimum of 2.
  const std::size_t share = kLaneQueueBudget / std::max<std::size_t>(1, queues_alive().load());
  return std::min(capacity_, std::max(kLaneQueueMinimum, share));
}

Offered LaneJobQueue::offer(LaneJob& job) {
  std::lock_guard lock(mutex_);
  if (closed_ || !producing_) return Offered::closed;
  if (jobs_.size() >= capacity()) return Offered::full;
  jobs_.push_back(std::move(job));
  waiters_.wake_one();
  return Offered::queued;
}

void LaneJobQueue::finish_producing() {
  std::lock_guard lock(mutex_);
  producing_ = false;
  waiters_.wake_all();
}

JobQueue LaneJobQueue::producer_side() {
  return [this](LaneJob& job) { return offer(job); };
}

rt::Task<void> LaneJobQueue::room(const rt::CancellationToken& token) {
  std::unique_lock lock(mutex_);
  // Checked once, not in a loop: after a wake the room may be gone again, so the producer must
  // still be ready for its offer to be refused as full.
  if (closed_ || jobs_.size() < capacity()) co_return;
  (void)co_await rt::park(token, [&](const std::shared_ptr<rt::Waiter>& w) {
    room_waiters_.add(w);
    lock.unlock();
  });
}

bool LaneJobQueue::producing() const {
  std::lock_guard lock(mutex_);
  return producing_ && !closed_;
}

bool LaneJobQueue::full() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() >= capacity();
}

std::size_t LaneJobQueue::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

rt::Task<LaneJobQueue::Next> LaneJobQueue::next(const rt::CancellationToken& token) {
  for (;;) {
    std::unique_lock lock(mutex_);
    // Queued jobs come before the end, so lanes drain what is left after the producer finishes. A
    // woken lane returns here, since another may have taken the job.
    if (!jobs_.empty()) co_return Next{Wait::job, take_front()};
    if (!producing_ || closed_) co_return Next{};
    const auto status = co_await rt::park(token, [&](const std::shared_ptr<rt::Waiter>& w) {
      waiters_.add(w);
      lock.unlock();
    });
    if (status == rt::WaitStatus::cancelled) co_return Next{Wait::woken, std::nullopt};
  }
}

std::optional<LaneJob> LaneJobQueue::try_next() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  return take_front();
}

LaneJob LaneJobQueue::take_front() {
  LaneJob out(std::move(jobs_.front()));
  jobs_.pop_front();
  room_waiters_.wake_all();
  return out;
}

void LaneJobQueue::close() {
  // Declared before the lock guard, so it is destroyed after the mutex is released.
  std::deque<LaneJob> dropped;  // freed outside the lock
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
  room_waiters_.wake_all();
  waiters_.wake_all();
}

}  // namespace vhb::transfer
