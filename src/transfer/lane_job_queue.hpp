#pragma once
// The jobs of one outgoing transfer between the producer, which reads the
// files on a worker thread, and the lanes, which send them from the network
// thread. Nobody blocks a thread on it: the producer fills it and returns,
// and is called again once it has room. It holds at most a few jobs, so reading runs only a little ahead of
// sending; a full queue while the producer still runs is the sign that the
// network, not the disk, limits the transfer.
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

// Jobs one send may read ahead of its lanes, when it is the only one.
inline constexpr std::size_t kLaneQueueCapacity = 8;
// Jobs every send in progress in this process may read ahead together (a
// job holds up to a chunk, 1 MiB): twenty sends at once read ahead two
// each, not eight, while the cores they share are what limits them.
inline constexpr std::size_t kLaneQueueBudget = 32;
// What each may read ahead however many there are.
inline constexpr std::size_t kLaneQueueMinimum = 2;

class LaneJobQueue {
 public:
  explicit LaneJobQueue(std::size_t capacity = kLaneQueueCapacity);
  ~LaneJobQueue();
  LaneJobQueue(const LaneJobQueue&) = delete;
  LaneJobQueue& operator=(const LaneJobQueue&) = delete;

  // Jobs it holds at most now: its share of kLaneQueueBudget, between
  // kLaneQueueMinimum and its own capacity.
  std::size_t capacity() const;

  // ---- the producer's side ----
  // Queues a job if there is room now (the job taken), or says why not (the
  // job untouched). Any thread.
  Offered offer(LaneJob& job);
  // The producer has queued its last job: lanes drain the queue, then see its end.
  void finish_producing();
  // A JobQueue function for the producer that offers here.
  JobQueue producer_side();
  // Waits until the queue has room, is closed or `token` fires; the
  // producer's task waits here, on its own executor, between its fills.
  rt::Task<void> room(const rt::CancellationToken& token);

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
  // The producer offers from a worker-pool thread while the lanes take jobs
  // on the network thread.
  mutable std::mutex mutex_;
  std::deque<LaneJob> jobs_;
  bool producing_ = true;
  bool closed_ = false;
  rt::WaitList waiters_;       // lanes waiting for a job
  rt::WaitList room_waiters_;  // the producer waiting for room
  rt::AsyncMutex turn_;
};

}  // namespace vhb::transfer
