#include "rt/worker_pool.hpp"

#include <pthread.h>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "rt/event.hpp"
#include "rt/waiter.hpp"

namespace asio = boost::asio;

namespace vhb::rt {

namespace detail {
struct PoolState;
struct WorkerThread;
}  // namespace detail

namespace {

using SteadyClock = std::chrono::steady_clock;

std::atomic<std::size_t>& in_flight() {
  static std::atomic<std::size_t> n{0};
  return n;
}

// The pool and the thread record of the calling thread, when it is a worker.
thread_local detail::PoolState* t_pool = nullptr;
thread_local detail::WorkerThread* t_worker = nullptr;

// Threads of pools whose last handle went on one of their own threads, with
// their pools: joined by join_ended_pool_threads, or at the latest when the
// process ends.
struct EndedThreads {
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<detail::PoolState>> pools;

  void join_all() {
    for (;;) {
      std::vector<std::thread> joining;
      std::vector<std::shared_ptr<detail::PoolState>> releasing;
      {
        std::lock_guard lock(mutex);
        if (threads.empty() && pools.empty()) return;
        joining.swap(threads);
        releasing.swap(pools);
      }
      for (auto& t : joining) t.join();
      releasing.clear();
    }
  }
  ~EndedThreads() { join_all(); }
};

EndedThreads& ended_threads() {
  static EndedThreads ended;
  return ended;
}

// Thread names are at most 15 bytes; they show in a debugger and in /proc.
void name_this_thread(const std::string& name) {
  const std::string shown = name.substr(0, 15);
  (void)pthread_setname_np(pthread_self(), shown.c_str());
}

}  // namespace

PoolShape PoolShape::fixed(std::string name, std::size_t threads) {
  PoolShape shape;
  shape.name = std::move(name);
  shape.threads = std::max<std::size_t>(1, threads);
  shape.kept = shape.threads;
  return shape;
}

bool starvation_check_built() {
#ifndef NDEBUG
  return true;
#else
  return false;
#endif
}

namespace detail {

using Job = std::move_only_function<void()>;

// A worker thread as its pool, and the starvation check, see it; every
// field but `thread` is guarded by the pool's mutex.
struct WorkerThread {
  std::thread thread;
  bool ended = false;
  std::size_t blocked_depth = 0;
  std::string_view blocked_what;
  std::source_location blocked_where;
  SteadyClock::time_point blocked_since;
};

// The threads, the queue and the counts of one pool, shared by its threads
// and its handles. Its services (strands) live in the execution context.
struct PoolState final : asio::execution_context, std::enable_shared_from_this<PoolState> {
  explicit PoolState(PoolShape s) : shape(std::move(s)) {
    shape.threads = std::max<std::size_t>(1, shape.threads);
    shape.kept = std::min(shape.kept, shape.threads);
  }
  PoolState(const PoolState&) = delete;
  PoolState& operator=(const PoolState&) = delete;

  ~PoolState() {
    // Every thread has ended by now (each holds the state while it runs);
    // they may not have been joined, nor the watch stopped.
    stop_watch();
    for (auto& w : workers) {
      if (w.thread.joinable()) w.thread.join();
    }
    // Jobs left in the queue (strand invokers among them) go before the
    // services they belong to.
    std::deque<Queued> left;
    left.swap(queue);
    left.clear();
    shutdown();
    destroy();
  }

  struct Queued {
    Job job;
    SteadyClock::time_point since;
  };

  void enqueue(Job job) {
    std::unique_lock lock(mutex);
    if (stopped) {
      lock.unlock();
      return;  // dropped: a queued call tells its caller when destroyed
    }
    ++active;
    queue.push_back(Queued{std::move(job), SteadyClock::now()});
    // A thread for every job no idle thread is there to take, up to the shape.
    if (queue.size() > idle && live < shape.threads && !draining) {
      try {
        start_thread_locked();
      } catch (const std::system_error&) {
        if (live == 0) throw;  // the queue has no thread at all
      }
    }
    work.notify_one();
  }

  void start_thread_locked() {
    for (auto it = workers.begin(); it != workers.end();) {
      // An ended thread has released the mutex for good: joining it is quick.
      if (it->ended) {
        if (it->thread.joinable()) it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    WorkerThread& w = workers.emplace_back();
    w.thread = std::thread([self = shared_from_this(), &w] { self->run(w); });
    ++live;
    start_watch_locked();
  }

  void run(WorkerThread& self) {
    t_pool = this;
    t_worker = &self;
    name_this_thread(shape.name);
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        Job job = std::move(queue.front().job);
        queue.pop_front();
        lock.unlock();
        job();
        // What the job captured goes before the lock is taken again: it may
        // be the last handle of this very pool.
        job = nullptr;
        lock.lock();
        finished_one_locked();
        continue;
      }
      if (draining || stopped) break;
      ++idle;
      const bool woken = work.wait_for(lock, shape.idle_end, [&] { return !queue.empty() || draining || stopped; });
      --idle;
      if (!woken && live > shape.kept) break;
    }
    --live;
    self.ended = true;
    t_pool = nullptr;
    t_worker = nullptr;
  }

  void finished_one_locked() {
    if (--active == 0 && closed.load()) drained->set();
  }

  // Refuses further run_blocking calls.
  void close() {
    {
      std::lock_guard lock(admit_mutex);
      closed.store(true);
    }
    std::lock_guard lock(mutex);
    if (active == 0) drained->set();
  }

  // The queue run to its end, then every thread ended and joined.
  void finish() {
    close();
    if (t_pool == this) return;
    std::lock_guard joining(join_mutex);
    {
      std::lock_guard lock(mutex);
      draining = true;
      work.notify_all();
    }
    join_threads();
  }

  // The queue dropped and every thread ended after its current job; joined
  // here, or when the caller is one of them, by join_ended_pool_threads.
  void stop() {
    close();
    std::deque<Queued> dropped;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      draining = true;
      dropped.swap(queue);
      work.notify_all();
    }
    const std::size_t n = dropped.size();
    dropped.clear();  // outside the lock: a dropped call wakes its caller
    {
      std::lock_guard lock(mutex);
      active -= n;
      if (active == 0) drained->set();
    }
    if (t_pool != this) {
      std::lock_guard joining(join_mutex);
      join_threads();
      return;
    }
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(mutex);
      for (auto& w : workers)
        if (w.thread.joinable()) ending.push_back(std::move(w.thread));
    }
    auto& ended = ended_threads();
    std::lock_guard lock(ended.mutex);
    for (auto& t : ending) ended.threads.push_back(std::move(t));
    ended.pools.push_back(shared_from_this());
  }

  void join_threads() {
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(mutex);
      for (auto& w : workers)
        if (w.thread.joinable()) ending.push_back(std::move(w.thread));
    }
    for (auto& t : ending) t.join();
    {
      std::lock_guard lock(mutex);
      workers.remove_if([](const WorkerThread& w) { return w.ended; });
    }
    stop_watch();
  }

  // ---- the starvation check (builds that keep assertions) ----

  void start_watch_locked() {
#ifndef NDEBUG
    if (watcher.joinable() || watch_end) return;
    watcher = std::thread([this] { watch(); });
#endif
  }

  void stop_watch() {
    {
      std::lock_guard lock(mutex);
      watch_end = true;
      watch_wake.notify_all();
    }
    if (watcher.joinable() && watcher.get_id() != std::this_thread::get_id()) watcher.join();
  }

  void watch() {
    name_this_thread(shape.name + " watch");
    const auto tick = std::clamp<std::chrono::milliseconds>(shape.starved_after / 4, std::chrono::milliseconds(50),
                                                            std::chrono::milliseconds(1000));
    std::unique_lock lock(mutex);
    while (!watch_end) {
      watch_wake.wait_for(lock, tick);
      if (!watch_end) check_starved_locked();
    }
  }

  void check_starved_locked() {
    if (queue.empty() || live == 0) return;
    const auto now = SteadyClock::now();
    if (now - queue.front().since < shape.starved_after) return;
    for (const auto& w : workers) {
      if (w.ended) continue;
      if (w.blocked_depth == 0 || now - w.blocked_since < shape.starved_after) return;
    }
    // Straight to the descriptor: the process is about to end.
    const auto seconds = [&](SteadyClock::time_point since) {
      return std::chrono::duration<double>(now - since).count();
    };
    std::fprintf(stderr,
                 "worker pool \"%s\" starved: all %zu of its threads are blocked waiting for other threads while %zu "
                 "calls wait in its queue (the oldest for %.1f s)\n",
                 shape.name.c_str(), live, queue.size(), seconds(queue.front().since));
    std::size_t i = 0;
    for (const auto& w : workers) {
      if (w.ended) continue;
      std::fprintf(stderr, "  thread %zu: blocked for %.1f s in %.*s, at %s (%s:%u)\n", ++i, seconds(w.blocked_since),
                   static_cast<int>(w.blocked_what.size()), w.blocked_what.data(), w.blocked_where.function_name(),
                   w.blocked_where.file_name(), static_cast<unsigned>(w.blocked_where.line()));
    }
    std::fflush(stderr);
    std::abort();
  }

  PoolShape shape;
  // The queue and the threads, taken by every thread and every enqueue.
  std::mutex mutex;
  std::condition_variable work;
  std::deque<Queued> queue;
  std::list<WorkerThread> workers;                             // a list: each thread keeps its own record's address
  std::size_t live = 0;                                        // threads not ended
  std::size_t idle = 0;                                        // threads waiting for a job
  std::size_t active = 0;                                      // jobs queued or running
  bool draining = false;                                       // threads end once the queue is empty; none starts
  bool stopped = false;                                        // the queue was dropped; nothing more is queued
  std::shared_ptr<Event> drained = std::make_shared<Event>();  // set once closed with nothing active
  // Callers on any thread queue calls while join() or the last handle,
  // perhaps on one of the pool's threads, closes the pool. Apart from
  // `mutex`: a call is posted under it, and a post may reach the queue.
  std::mutex admit_mutex;
  std::atomic<bool> closed{false};
  // Two threads that join at once: the second waits for the first's join.
  std::mutex join_mutex;
  std::thread watcher;
  std::condition_variable watch_wake;
  bool watch_end = false;  // guarded by mutex
};

// The pool's executor, as Asio's algorithms and strands take it: every job
// is queued, none runs inline.
class PoolExecutor {
 public:
  explicit PoolExecutor(PoolState* state) noexcept : state_(state) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *state_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  PoolExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F&& f) const {
    state_->enqueue(Job(std::forward<F>(f)));
  }

  friend bool operator==(const PoolExecutor& a, const PoolExecutor& b) noexcept { return a.state_ == b.state_; }
  friend bool operator!=(const PoolExecutor& a, const PoolExecutor& b) noexcept { return a.state_ != b.state_; }

 private:
  PoolState* state_;
};

// What the handles share: the last one to go stops the pool.
struct PoolCore {
  PoolCore(PoolShape shape, std::shared_ptr<PoolCore> computing)
      : state(std::make_shared<PoolState>(std::move(shape))), compute(std::move(computing)) {}
  PoolCore(const PoolCore&) = delete;
  PoolCore& operator=(const PoolCore&) = delete;
  // Calls still queued are dropped, and their callers see `stopped`.
  ~PoolCore() { state->stop(); }

  std::shared_ptr<PoolState> state;
  std::shared_ptr<PoolCore> compute;  // the pool for CPU work, when it has one of its own
};

namespace {

// What a queued call and its caller share.
struct Pending {
  std::shared_ptr<BlockingCall> call;
  std::shared_ptr<Waiter> waiter;
  std::atomic<bool> abandoned{false};  // the caller stopped waiting
  std::atomic<bool> dropped{false};    // the pool shut down before running it
};

// The job queued on the pool. Destroyed without having run (a pool that
// shuts down drops its queue), it tells its caller so.
class QueuedCall {
 public:
  explicit QueuedCall(std::shared_ptr<Pending> p) : p_(std::move(p)) {}
  QueuedCall(QueuedCall&&) noexcept = default;
  QueuedCall& operator=(QueuedCall&&) noexcept = default;
  QueuedCall(const QueuedCall&) = delete;
  QueuedCall& operator=(const QueuedCall&) = delete;
  ~QueuedCall() {
    if (!p_) return;
    p_->dropped.store(true);
    hand_back(std::move(p_));
  }

  void operator()() {
    auto p = std::move(p_);
    if (!p->abandoned.load()) p->call->invoke();
    hand_back(std::move(p));
  }

 private:
  static void hand_back(std::shared_ptr<Pending> p) {
    // Woken first, then no longer counted: the caller's context has the
    // wake-up queued before the test clock's driver may move time on.
    p->waiter->wake();
    p.reset();
    in_flight().fetch_sub(1);
  }
  std::shared_ptr<Pending> p_;
};

}  // namespace

Task<BlockingStatus> await_blocking(std::shared_ptr<PoolCore> core, Executor target, std::shared_ptr<BlockingCall> call,
                                    CancellationToken token) {
  if (token.is_cancelled()) co_return BlockingStatus::cancelled;
  auto pending = std::make_shared<Pending>();
  pending->call = std::move(call);
  bool refused = false;
  const WaitStatus waited = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
    pending->waiter = w;
    w->on_abandon([p = pending] { p->abandoned.store(true); });
    PoolState& state = *core->state;
    std::lock_guard lock(state.admit_mutex);
    if (state.closed.load()) {
      refused = true;
      w->wake();
      return;
    }
    in_flight().fetch_add(1);
    asio::post(target, QueuedCall(pending));
  });
  // The token first: cancellation wins over a call that ended at the same moment.
  if (token.is_cancelled() || waited == WaitStatus::cancelled) co_return BlockingStatus::cancelled;
  if (refused || pending->dropped.load()) co_return BlockingStatus::stopped;
  co_return BlockingStatus::ran;
}

}  // namespace detail

WorkerPool::WorkerPool(std::size_t threads) : WorkerPool(PoolShape::fixed("worker pool", threads)) {}

WorkerPool::WorkerPool(PoolShape shape) : core_(std::make_shared<detail::PoolCore>(std::move(shape), nullptr)) {}

WorkerPool::WorkerPool(PoolShape blocking, PoolShape compute)
    : core_(std::make_shared<detail::PoolCore>(std::move(blocking),
                                               std::make_shared<detail::PoolCore>(std::move(compute), nullptr))) {}

WorkerPool WorkerPool::compute() const { return core_->compute ? WorkerPool(core_->compute) : *this; }

SerialLane WorkerPool::lane() const {
  return SerialLane(core_, asio::make_strand(detail::PoolExecutor(core_->state.get())));
}

Executor WorkerPool::executor() const { return detail::PoolExecutor(core_->state.get()); }

void WorkerPool::join() const {
  core_->state->finish();
  if (core_->compute) core_->compute->state->finish();
}

bool WorkerPool::joined() const { return core_->state->closed.load(); }

Task<void> WorkerPool::drain() const {
  core_->state->close();
  const std::shared_ptr<Event> blocking = core_->state->drained;
  std::shared_ptr<Event> computing;
  if (core_->compute) {
    core_->compute->state->close();
    computing = core_->compute->state->drained;
  }
  (void)co_await blocking->wait();
  if (computing) (void)co_await computing->wait();
}

const std::string& WorkerPool::name() const { return core_->state->shape.name; }

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(core_->state->mutex);
  return core_->state->live;
}

BlockedWait::BlockedWait(std::string_view what, std::source_location where) {
  if (t_pool == nullptr || t_worker == nullptr) return;
  std::lock_guard lock(t_pool->mutex);
  if (t_worker->blocked_depth++ == 0) {
    t_worker->blocked_what = what;
    t_worker->blocked_where = where;
    t_worker->blocked_since = SteadyClock::now();
  }
  marked_ = true;
}

BlockedWait::~BlockedWait() {
  if (!marked_) return;
  std::lock_guard lock(t_pool->mutex);
  --t_worker->blocked_depth;
}

std::size_t blocking_calls_in_flight() { return in_flight().load(); }

void join_ended_pool_threads() { ended_threads().join_all(); }

}  // namespace vhb::rt
