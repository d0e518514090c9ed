#include "transfer/lane_job_queue.hpp"

#include <memory>
#include <utility>

namespace vhb::transfer {

bool LaneJobQueue::push(LaneJob&& job, const rt::CancellationToken& stop) {
  // The stop token wakes a producer waiting for room.
  const auto woken = stop.on_cancel([this] {
    std::lock_guard lock(mutex_);
    room_.notify_all();
  });
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return closed_ || stop.is_cancelled() || jobs_.size() < capacity_; });
  if (closed_ || stop.is_cancelled()) return false;
  jobs_.push_back(std::move(job));
  waiters_.wake_one();
  return true;
}

bool LaneJobQueue::offer(LaneJob& job) {
  std::lock_guard lock(mutex_);
  if (closed_ || !producing_ || jobs_.size() >= capacity_) return false;
  jobs_.push_back(std::move(job));
  waiters_.wake_one();
  return true;
}

void LaneJobQueue::finish_producing() {
  std::lock_guard lock(mutex_);
  producing_ = false;
  waiters_.wake_all();
}

JobQueue LaneJobQueue::producer_side(const rt::CancellationToken& stop) {
  return [this, stop](LaneJob&& job) { return push(std::move(job), stop); };
}

bool LaneJobQueue::producing() const {
  std::lock_guard lock(mutex_);
  return producing_ && !closed_;
}

bool LaneJobQueue::full() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() >= capacity_;
}

std::size_t LaneJobQueue::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

rt::Task<LaneJobQueue::Next> LaneJobQueue::next(const rt::CancellationToken& token) {
  for (;;) {
    std::unique_lock lock(mutex_);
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
  room_.notify_one();
  return out;
}

void LaneJobQueue::close() {
  std::deque<LaneJob> dropped;  // freed outside the lock
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
  room_.notify_all();
  waiters_.wake_all();
}

}  // namespace vhb::transfer
