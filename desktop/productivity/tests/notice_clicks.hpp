#pragma once
// What the tests of notices with buttons share: the main loop the clicks
// come back on, and the clicks as the shell received them.
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop_notifier.hpp"

namespace vhb::productivity::test {

// The window's main loop, on a thread of its own: the clicks arrive there.
// libnotify's connection lives as long as the process, bound to the main
// context it was made on: one such loop per test process.
class MainLoopThread {
 public:
  MainLoopThread() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&] {
      g_main_context_push_thread_default(context_);
      platform::prepare_notice_buttons();
      {
        std::lock_guard lock(m);
        ready = true;
      }
      cv.notify_one();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  ~MainLoopThread() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// The clicks the shell received, in order.
class Clicks {
 public:
  std::function<void(std::string)> handler() {
    return [this](std::string action) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(action));
      }
      cv_.notify_all();
    };
  }
  std::optional<std::string> next() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !seen_.empty(); })) return std::nullopt;
    std::string first = std::move(seen_.front());
    seen_.pop_front();
    return first;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> seen_;
};

}  // namespace vhb::productivity::test
