#include "rt/waiter.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

namespace asio = boost::asio;

namespace vhb::rt {

namespace {
class ParkService;
}

// The coroutine's completion handler, type-erased. (Asio's own
// any_completion_handler re-wraps itself when moved from an lvalue in 1.81.)
using Handler = std::move_only_function<void(boost::system::error_code, WaitStatus)>;

struct Waiter::Impl {
  // The owner's wake (often another thread: a worker-pool job handing back),
  // the token's cancel (on the cancelling thread) and Asio's cancellation
  // race to end the wait once.
  std::mutex mutex;
  bool done = false;
  Handler handler;
  Executor work;  // keeps the context running while the coroutine is parked
  asio::cancellation_slot slot;
  CancellationToken::Registration token_reg;
  ParkService* service = nullptr;
  // A parked waiter owns itself: a sleep's timer, say, only holds it weakly.
  std::shared_ptr<Waiter> self;
  std::function<void()> on_abandon;
  // Links in the service's list of parked waiters (under the service's mutex).
  Waiter* owner = nullptr;
  Impl* prev = nullptr;
  Impl* next = nullptr;
  bool listed = false;
};

namespace {

// Destroys the coroutines still parked when their execution context shuts
// down, as Asio does for its own pending operations, so that nothing leaks.
class ParkService final : public asio::execution_context::service {
 public:
  using key_type = ParkService;
  static inline asio::execution_context::id id;

  explicit ParkService(asio::execution_context& ctx) : service(ctx) {}

  // The list is intrusive so that parking allocates nothing for it.
  void add(Waiter::Impl* impl) {
    std::lock_guard lock(mutex_);
    impl->prev = nullptr;
    impl->next = head_;
    if (head_ != nullptr) head_->prev = impl;
    head_ = impl;
    impl->listed = true;
  }
  void remove(Waiter::Impl* impl) {
    std::lock_guard lock(mutex_);
    unlink(impl);
  }

 private:
  void shutdown() override {
    for (;;) {
      std::vector<std::weak_ptr<Waiter>> batch;
      {
        std::lock_guard lock(mutex_);
        if (head_ == nullptr) return;
        while (head_ != nullptr) {
          batch.push_back(head_->owner->weak_from_this());
          unlink(head_);
        }
      }
      for (auto& weak : batch) {
        auto w = weak.lock();
        if (!w) continue;
        Handler h;
        Executor work;
        std::shared_ptr<Waiter> keep;
        std::function<void()> abandon;
        {
          std::lock_guard lock(w->impl_->mutex);
          if (w->impl_->done) continue;
          w->impl_->done = true;
          w->impl_->service = nullptr;
          h = std::move(w->impl_->handler);
          work = std::move(w->impl_->work);
          keep = std::move(w->impl_->self);
          abandon = std::move(w->impl_->on_abandon);
        }
        // Destroying the handler destroys the coroutine; that may end other waiters.
        h = Handler();
      }
    }
  }

  void unlink(Waiter::Impl* impl) {
    if (!impl->listed) return;
    if (impl->prev != nullptr) impl->prev->next = impl->next;
    else head_ = impl->next;
    if (impl->next != nullptr) impl->next->prev = impl->prev;
    impl->prev = impl->next = nullptr;
    impl->listed = false;
  }

  // Waiters join as they park and leave from whichever thread ends their
  // wait; the context's shutdown walks the list from its own.
  std::mutex mutex_;
  Waiter::Impl* head_ = nullptr;
};

// A waiter with its state beside it: one allocation a park.
struct ParkedWaiter final : Waiter {
  ParkedWaiter() {
    impl.owner = this;
    impl_ = &impl;
  }
  ~ParkedWaiter() {
    leave_service();
    impl_ = nullptr;
  }
  Impl impl;
};

}  // namespace

struct WaiterAccess {
  static bool finish(const std::shared_ptr<Waiter>& w, boost::system::error_code ec, WaitStatus status, bool by_owner) {
    auto& impl = *w->impl_;
    Handler h;
    Executor work;
    CancellationToken::Registration reg;
    std::function<void()> abandon;
    ParkService* service = nullptr;
    asio::cancellation_slot slot;
    std::shared_ptr<Waiter> keep;
    {
      std::lock_guard lock(impl.mutex);
      if (impl.done) return false;
      keep = std::move(impl.self);
      impl.done = true;
      h = std::move(impl.handler);
      work = std::move(impl.work);
      reg = std::move(impl.token_reg);
      service = std::exchange(impl.service, nullptr);
      slot = impl.slot;
      // Taken out either way: it often holds what holds this waiter.
      abandon = std::move(w->impl_->on_abandon);
      if (by_owner) abandon = nullptr;
    }
    if (service) service->remove(&impl);
    reg.reset();
    asio::post(work, [h = std::move(h), slot, ec, status]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec, status);
    });
    if (abandon) abandon();
    return true;
  }
};

Waiter::~Waiter() { leave_service(); }

void Waiter::leave_service() {
  if (!impl_) return;
  ParkService* service = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    service = std::exchange(impl_->service, nullptr);
  }
  if (service) service->remove(impl_);
}

bool Waiter::wake() {
  // Only a waiter that park() set up can be woken.
  return impl_ && WaiterAccess::finish(shared_from_this(), {}, WaitStatus::ready, true);
}

void Waiter::on_abandon(std::function<void()> fn) { impl_->on_abandon = std::move(fn); }

bool Waiter::is_done() const {
  if (!impl_) return true;
  std::lock_guard lock(impl_->mutex);
  return impl_->done;
}

namespace {

struct ParkInitiation {
  template <class CompletionHandler>
  void operator()(CompletionHandler&& handler, const CancellationToken* token,
                  std::function<void(const std::shared_ptr<Waiter>&)> arm) const {
    std::shared_ptr<Waiter> w = std::make_shared<ParkedWaiter>();
    auto& impl = *w->impl_;
    auto ex = asio::get_associated_executor(handler);
    impl.slot = asio::get_associated_cancellation_slot(handler);
    impl.work = asio::prefer(Executor(ex), asio::execution::outstanding_work.tracked);
    impl.handler = [h = std::move(handler)](boost::system::error_code ec, WaitStatus st) mutable {
      std::move(h)(ec, st);
    };
    auto& ctx = asio::query(impl.work, asio::execution::context);
    impl.service = &asio::use_service<ParkService>(ctx);
    impl.service->add(&impl);
    impl.self = w;

    arm(w);

    std::weak_ptr<Waiter> weak = w;
    if (impl.slot.is_connected()) {
      impl.slot.assign([weak](asio::cancellation_type) {
        if (auto w = weak.lock()) WaiterAccess::finish(w, asio::error::operation_aborted, WaitStatus::cancelled, false);
      });
    }
    auto reg = token->on_cancel([weak] {
      if (auto w = weak.lock()) WaiterAccess::finish(w, {}, WaitStatus::cancelled, false);
    });
    std::lock_guard lock(impl.mutex);
    if (!impl.done) impl.token_reg = std::move(reg);
    // else: `reg` unregisters when this scope ends (after the lock is released).
  }
};

}  // namespace

// `arm` travels by value into the operation (this function returns before the
// operation starts); `token` belongs to the awaiting caller.
Task<WaitStatus> park(const CancellationToken& token, std::function<void(const std::shared_ptr<Waiter>&)> arm) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code, WaitStatus)>(
      ParkInitiation{}, asio::use_awaitable, &token, std::move(arm));
}

void WaitList::add(std::shared_ptr<Waiter> w) {
  if (parked_entries() >= sweep_at_) sweep();
  waiters_.push_back(std::move(w));
}

void WaitList::sweep() {
  waiters_.erase(waiters_.begin(), waiters_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
  std::erase_if(waiters_, [](const auto& w) { return w->is_done(); });
  sweep_at_ = std::max<std::size_t>(16, waiters_.size() * 2);
}

bool WaitList::wake_one() {
  while (head_ < waiters_.size()) {
    auto w = std::move(waiters_[head_++]);
    if (head_ == waiters_.size()) {
      waiters_.clear();
      head_ = 0;
    }
    if (w->wake()) return true;
  }
  return false;
}

std::size_t WaitList::wake_all() {
  std::size_t n = 0;
  std::vector<std::shared_ptr<Waiter>> all;
  all.swap(waiters_);
  const std::size_t first = std::exchange(head_, 0);
  for (std::size_t i = first; i < all.size(); ++i) n += all[i]->wake() ? 1 : 0;
  // The list keeps its room for the next waiters.
  all.clear();
  if (waiters_.empty()) waiters_.swap(all);
  return n;
}

}  // namespace vhb::rt
