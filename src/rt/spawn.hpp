#pragma once
// spawn: starts a coroutine on an executor and hands back an abortable handle.
// Aborting delivers Asio's terminal cancellation to whatever the task awaits;
// the task unwinds (its RAII cleanup runs) and its handle reports `aborted`.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "rt/event.hpp"

namespace vhb::rt {

enum class JoinError : std::uint8_t { aborted, failed };

// True when `e` is what an abort unwinds a task with (Asio's
// operation_aborted): a task that catches everything passes this one on.
bool is_abort(std::exception_ptr e);

namespace detail {

// Logs an exception that ended a task (other than an abort).
void report_task_failure(std::exception_ptr e);

template <class T>
struct TaskState {
  explicit TaskState(Executor e) : ex(std::move(e)) {}
  Executor ex;
  boost::asio::cancellation_signal signal;  // touched only on `ex`
  // The task ends on `ex` while handles on other threads ask whether it has
  // finished and take its value.
  std::mutex mutex;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  JoinError error = JoinError::aborted;
  std::exception_ptr exception;  // what ended a failed task
  bool finished = false;
  bool ok = false;
  Event done;
};

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  using JoinResult = boost::system::result<T, JoinError>;

  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}

  bool valid() const { return s_ != nullptr; }

  // Asks the task to stop; returns at once. Safe from any thread, any number of times.
  void abort() const {
    if (!s_) return;
    boost::asio::post(s_->ex, [s = s_] {
      if (!s->finished) s->signal.emit(boost::asio::cancellation_type::all);
    });
  }

  // The exception that ended a failed task.
  std::exception_ptr exception() const {
    std::lock_guard lock(s_->mutex);
    return s_->exception;
  }

  // Set once the task has ended, however it ended.
  Event& done_event() const { return s_->done; }

  bool is_finished() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return s_->finished;
  }

  // Waits for the task's end; gives its value, or why it has none.
  Task<JoinResult> join() const {
    co_await s_->done.wait();
    std::lock_guard lock(s_->mutex);
    // In-place forms: T may itself be a result that JoinError converts to.
    if (!s_->ok) co_return JoinResult(boost::system::in_place_error, s_->error);
    if constexpr (std::is_void_v<T>) {
      co_return JoinResult();
    } else {
      co_return JoinResult(boost::system::in_place_value, std::move(*s_->value));
    }
  }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

namespace detail {
// Stores the task's value in its state, so that values need not be default-constructible.
template <class T>
Task<void> run_and_store(Task<T> task, std::shared_ptr<TaskState<T>> s) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
  } else {
    auto v = co_await std::move(task);
    std::lock_guard lock(s->mutex);
    s->value.emplace(std::move(v));
  }
}
}  // namespace detail

// A task that ends by an exception other than an abort is logged unless
// `report_failure` is false (for callers that pass the exception on).
template <class T>
TaskHandle<T> spawn(Executor ex, Task<T> task, bool report_failure = true) {
  auto s = std::make_shared<detail::TaskState<T>>(ex);
  auto finish = [s, report_failure](std::exception_ptr e) {
    // Telling an abort from a failure rethrows the exception: done once.
    const bool aborted = e && is_abort(e);
    {
      std::lock_guard lock(s->mutex);
      s->finished = true;
      if (e) {
        s->error = aborted ? JoinError::aborted : JoinError::failed;
        s->exception = e;
      } else {
        s->ok = true;
      }
    }
    if (e && report_failure && !aborted) detail::report_task_failure(e);
    s->signal.slot().clear();
    s->done.set();
  };
  boost::asio::co_spawn(ex, detail::run_and_store(std::move(task), s),
                        boost::asio::bind_cancellation_slot(s->signal.slot(), std::move(finish)));
  return TaskHandle<T>(std::move(s));
}

// Tasks that belong together: aborted together when the set is dropped.
class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  void spawn(Executor ex, Task<void> task) {
    std::erase_if(handles_, [](const auto& h) { return h.is_finished(); });
    handles_.push_back(rt::spawn(std::move(ex), std::move(task)));
  }
  void abort_all() {
    for (auto& h : handles_) h.abort();
  }
  // Waits until every task of the set has ended.
  Task<void> join_all() {
    while (!handles_.empty()) {
      auto h = handles_.back();
      co_await h.join();
      std::erase_if(handles_, [](const auto& x) { return x.is_finished(); });
    }
  }
  std::size_t running() {
    std::erase_if(handles_, [](const auto& h) { return h.is_finished(); });
    return handles_.size();
  }

 private:
  std::vector<TaskHandle<void>> handles_;
};

}  // namespace vhb::rt
