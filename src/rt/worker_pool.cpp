#include "rt/worker_pool.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <thread>

#include "rt/waiter.hpp"

namespace asio = boost::asio;

namespace vhb::rt {

namespace {

std::atomic<std::size_t>& in_flight() {
  static std::atomic<std::size_t> n{0};
  return n;
}

}  // namespace

namespace detail {

struct PoolCore {
  explicit PoolCore(std::size_t threads) : pool(std::make_unique<asio::thread_pool>(threads)) {}
  PoolCore(const PoolCore&) = delete;
  PoolCore& operator=(const PoolCore&) = delete;

  ~PoolCore() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    // The last handle may go on one of the pool's own threads (a call that
    // held it has just ended there); that thread cannot join itself, so
    // another one stops the pool once this call has returned.
    if (pool->get_executor().running_in_this_thread()) {
      pool->stop();
      std::thread([p = std::move(pool)]() mutable { p.reset(); }).detach();
    }
    // Otherwise the pool's destructor stops and joins it; calls still queued
    // are dropped, and their callers see `stopped`.
  }

  // Callers on any thread queue calls while join() or the last handle,
  // perhaps on one of the pool's threads, closes the pool.
  std::mutex mutex;
  bool closed = false;  // guarded by mutex; no call is queued once it is set
  // Two threads that join at once: the second waits for the first's join.
  std::mutex join_mutex;
  std::unique_ptr<asio::thread_pool> pool;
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

Task<BlockingStatus> await_blocking(std::shared_ptr<PoolCore> core, Executor target,
                                    std::shared_ptr<BlockingCall> call, CancellationToken token) {
  if (token.is_cancelled()) co_return BlockingStatus::cancelled;
  auto pending = std::make_shared<Pending>();
  pending->call = std::move(call);
  bool refused = false;
  const WaitStatus waited = co_await park(token, [&](const std::shared_ptr<Waiter>& w) {
    pending->waiter = w;
    w->on_abandon([p = pending] { p->abandoned.store(true); });
    std::lock_guard lock(core->mutex);
    if (core->closed) {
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

WorkerPool::WorkerPool(std::size_t threads) : core_(std::make_shared<detail::PoolCore>(threads)) {}

SerialLane WorkerPool::lane() const { return SerialLane(core_, asio::make_strand(core_->pool->get_executor())); }

Executor WorkerPool::executor() const { return core_->pool->get_executor(); }

void WorkerPool::join() const {
  {
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
  }
  if (core_->pool->get_executor().running_in_this_thread()) return;
  std::lock_guard lock(core_->join_mutex);
  core_->pool->join();
}

bool WorkerPool::joined() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

std::size_t blocking_calls_in_flight() { return in_flight().load(); }

}  // namespace vhb::rt
