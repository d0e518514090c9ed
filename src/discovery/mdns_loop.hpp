#pragma once
// The event loop the embedded mDNS responder runs on: Avahi's poll interface
// over one thread of our own that sleeps until there is work. Avahi re-arms
// its timers many times while it handles one packet; on this loop that costs
// nothing, where a wake-up of the loop for each re-arm made every packet
// several rounds. Other threads touch the responder either by posting a job
// or by holding the loop between two rounds; either way a burst of them costs
// the loop one wake-up.
#include <avahi-common/watch.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vhb::discovery {

class MdnsLoop {
 public:
  // The loop, not running yet; none when its wake-up descriptor cannot be made.
  static std::unique_ptr<MdnsLoop> create();
  ~MdnsLoop();
  MdnsLoop(const MdnsLoop&) = delete;
  MdnsLoop& operator=(const MdnsLoop&) = delete;

  // What Avahi is given: watches and timeouts made through it live on this loop.
  const AvahiPoll* api() const { return &api_; }

  // Starts the loop's thread; false when it cannot be started.
  bool start();
  // Ends the thread once its round is over; the watches and timeouts stay
  // (their owners free them) but nothing runs any more. Idempotent.
  void stop();

  // Runs `job` on the loop's thread in its next round (at once, on the
  // caller's thread, before the loop has started; never once it has
  // stopped). Jobs posted while a wake-up is pending ride on it. May be
  // called while holding the loop.
  void post(std::function<void()> job);

  // Holds the loop between two rounds: while it lives, the holder may touch
  // every object of the responder. Changes it makes to watches and timeouts
  // wake the loop once, when it is let go. Not to be taken on the loop's own
  // thread.
  class Hold {
   public:
    explicit Hold(MdnsLoop& loop);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MdnsLoop& loop_;
  };

  // Rounds the loop has run: each return from its wait, for whatever reason.
  std::uint64_t rounds() const { return rounds_.load(std::memory_order_relaxed); }
  // Wake-ups asked of it by other threads (writes to its wake-up descriptor).
  std::uint64_t wake_ups_asked() const { return wakes_asked_.load(std::memory_order_relaxed); }

 private:
  MdnsLoop(int wake_fd);
  void run();
  void round(std::unique_lock<std::mutex>& lock);
  // A change to a watch or timeout made off the loop's thread: the loop's
  // wait must be looked at again.
  void changed_from_outside();
  void wake();
  bool on_loop_thread() const { return std::this_thread::get_id() == thread_id_; }

  static AvahiWatch* watch_new(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                               void* userdata);
  static void watch_update(AvahiWatch* w, AvahiWatchEvent events);
  static AvahiWatchEvent watch_get_events(AvahiWatch* w);
  static void watch_free(AvahiWatch* w);
  static AvahiTimeout* timeout_new(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                                   void* userdata);
  static void timeout_update(AvahiTimeout* t, const struct timeval* tv);
  static void timeout_free(AvahiTimeout* t);

  AvahiPoll api_{};
  int wake_fd_ = -1;  // an eventfd
  // Held by the loop while it runs callbacks and jobs, let go while it waits.
  std::mutex mutex_;
  std::list<std::unique_ptr<AvahiWatch>> watches_;
  std::list<std::unique_ptr<AvahiTimeout>> timeouts_;
  enum class State : std::uint8_t { idle, running, stopped };
  std::atomic<State> state_{State::idle};  // changed under mutex_
  bool quit_ = false;
  bool changed_ = false;  // under mutex_: a holder changed the loop's wait
  std::thread thread_;
  std::thread::id thread_id_{};

  std::mutex jobs_mutex_;  // never held while a job runs
  std::vector<std::function<void()>> jobs_;
  std::atomic<bool> wake_pending_{false};

  std::atomic<std::uint64_t> rounds_{0};
  std::atomic<std::uint64_t> wakes_asked_{0};
};

}  // namespace vhb::discovery
