#pragma once
// The jobs of one outgoing transfer between the producer, which reads the
// files on a worker thread, and the lanes, which send them from the network
// thread. It holds at most a few jobs, so reading runs only a little ahead of
// sending; a full queue while the producer still runs is the sign that the
// network, not the disk, limits the transfer.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "rt/cancellation.hpp"
#include "rt/semaphore.hpp"
#include "rt/task.hpp"
#include "rt/waiter.hpp"
#include "transfer/chunk_producer.hpp"

namespace vhb::transfer {

inline constexpr std::size_t kLaneQueueCapacity = 8;

class LaneJobQueue {
 public:
  explicit LaneJobQueue(std::size_t capacity = kLaneQueueCapacity) : capacity_(capacity) {}
  LaneJobQueue(const LaneJobQueue&) = delete;
  LaneJobQueue& operator=(const LaneJobQueue&) = delete;

  // ---- the producer's side (any thread) ----
  // Queues a job, blocking the calling thread while the queue is full; false
  // (the job dropped) once the queue is closed or `stop` is cancelled.
  bool push(LaneJob&& job, const rt::CancellationToken& stop);
  // Queues a job if there is room now; false otherwise (the job untouched).
  bool offer(LaneJob& job);
  // The producer has queued its last job: lanes drain the queue, then see its end.
  void finish_producing();
  // A JobQueue function for the producer that pushes here until `stop`.
  JobQueue producer_side(const rt::CancellationToken& stop);

  // ---- what the lane manager looks at ----
  bool producing() const;
  bool full() const;
  std::size_t size() const;

  // ---- the lanes' side ----
  // Lanes take turns through this mutex, so each job goes to the lane that
  // has waited longest.
  rt::AsyncMutex& turn() { return turn_; }
  enum class Wait : std::uint8_t { job, end, woken };
  struct Next {
    Wait wait = Wait::end;
    std::optional<LaneJob> job;
  };
  // The next job, the end of the queue (producer done and nothing left, or
  // closed), or `woken` when `token` fired first.
  rt::Task<Next> next(const rt::CancellationToken& token);
  // The next job if one is queued now; none otherwise (and at the end).
  std::optional<LaneJob> try_next();

  // Refuses every further job and drops those queued; the producer's next
  // push fails, so it ends.
  void close();

 private:
  // Under the mutex, with a job queued: takes it and tells the producer of the room.
  LaneJob take_front();

  const std::size_t capacity_;
  // The producer pushes from its worker-pool thread, waiting on room_, while
  // the lanes take jobs on the network thread.
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<LaneJob> jobs_;
  bool producing_ = true;
  bool closed_ = false;
  rt::WaitList waiters_;
  rt::AsyncMutex turn_;
};

}  // namespace vhb::transfer
