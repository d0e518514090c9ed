#include "discovery/mdns_loop.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>
#include <utility>

// Avahi's watch and timeout objects as this loop keeps them. Freed ones stay
// in the loop's lists, marked dead, until the round that may still hold them
// is over.
struct AvahiWatch {
  vhb::discovery::MdnsLoop* loop = nullptr;
  int fd = -1;
  AvahiWatchEvent events{};
  AvahiWatchEvent happened{};  // what the running round saw; 0 outside its callback
  AvahiWatchCallback callback = nullptr;
  void* userdata = nullptr;
  bool dead = false;
};

struct AvahiTimeout {
  vhb::discovery::MdnsLoop* loop = nullptr;
  std::optional<struct timeval> when;  // none: disarmed
  AvahiTimeoutCallback callback = nullptr;
  void* userdata = nullptr;
  bool dead = false;
};

namespace vhb::discovery {

namespace {

struct timeval now_tv() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return tv;
}

bool not_after(const struct timeval& a, const struct timeval& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec <= b.tv_usec);
}

// Milliseconds from `now` until `when`, rounded up so that the loop never
// wakes just before a timeout and has to wait again; 0 when it is due.
int wait_ms(const struct timeval& now, const struct timeval& when) {
  if (not_after(when, now)) return 0;
  const long long us = (static_cast<long long>(when.tv_sec) - now.tv_sec) * 1'000'000LL + (when.tv_usec - now.tv_usec);
  const long long ms = (us + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

std::unique_ptr<MdnsLoop> MdnsLoop::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<MdnsLoop>(new MdnsLoop(fd));
}

MdnsLoop::MdnsLoop(int wake_fd) : wake_fd_(wake_fd) {
  api_.userdata = this;
  api_.watch_new = &MdnsLoop::watch_new;
  api_.watch_update = &MdnsLoop::watch_update;
  api_.watch_get_events = &MdnsLoop::watch_get_events;
  api_.watch_free = &MdnsLoop::watch_free;
  api_.timeout_new = &MdnsLoop::timeout_new;
  api_.timeout_update = &MdnsLoop::timeout_update;
  api_.timeout_free = &MdnsLoop::timeout_free;
}

MdnsLoop::~MdnsLoop() {
  stop();
  ::close(wake_fd_);
}

bool MdnsLoop::start() {
  std::lock_guard lock(mutex_);
  if (state_ != State::idle) return state_ == State::running;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  thread_id_ = thread_.get_id();
  pthread_setname_np(thread_.native_handle(), "vhb-mdns");
  state_ = State::running;
  return true;
}

void MdnsLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::stopped) return;
    state_ = State::stopped;
    quit_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

void MdnsLoop::post(std::function<void()> job) {
  switch (state_.load()) {
    case State::stopped: return;
    case State::idle: {
      // Nothing runs the loop yet: the job runs here.
      std::lock_guard lock(mutex_);
      job();
      return;
    }
    case State::running: break;
  }
  if (on_loop_thread()) {
    job();
    return;
  }
  {
    std::lock_guard jobs(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  wake();
}

MdnsLoop::Hold::Hold(MdnsLoop& loop) : loop_(loop) { loop_.mutex_.lock(); }

MdnsLoop::Hold::~Hold() {
  const bool changed = std::exchange(loop_.changed_, false);
  loop_.mutex_.unlock();
  if (changed && loop_.state_ == State::running) loop_.wake();
}

void MdnsLoop::wake() {
  // One write stands for every wake-up asked until the loop reads it.
  if (wake_pending_.exchange(true, std::memory_order_acq_rel)) return;
  wakes_asked_.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void MdnsLoop::changed_from_outside() {
  if (!on_loop_thread()) changed_ = true;
}

void MdnsLoop::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) round(lock);
}

void MdnsLoop::round(std::unique_lock<std::mutex>& lock) {
  // The wait: the wake-up descriptor, every live watch, the earliest timeout.
  std::vector<pollfd> fds;
  std::vector<AvahiWatch*> polled;
  fds.push_back(pollfd{wake_fd_, POLLIN, 0});
  for (auto& w : watches_) {
    if (w->dead) continue;
    fds.push_back(pollfd{w->fd, static_cast<short>(w->events), 0});
    polled.push_back(w.get());
  }
  std::optional<struct timeval> earliest;
  for (auto& t : timeouts_) {
    if (t->dead || !t->when) continue;
    if (!earliest || not_after(*t->when, *earliest)) earliest = t->when;
  }
  const int timeout = earliest ? wait_ms(now_tv(), *earliest) : -1;

  lock.unlock();
  const int ready = ::poll(fds.data(), fds.size(), timeout);
  lock.lock();
  rounds_.fetch_add(1, std::memory_order_relaxed);
  if (quit_) return;

  if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    (void)::read(wake_fd_, &count, sizeof count);
    wake_pending_.store(false, std::memory_order_release);
  }

  // Timeouts that are due, each once: disarmed before its callback, which
  // may arm it again (for a later round).
  const struct timeval now = now_tv();
  std::vector<AvahiTimeout*> due;
  for (auto& t : timeouts_)
    if (!t->dead && t->when && not_after(*t->when, now)) due.push_back(t.get());
  for (AvahiTimeout* t : due) {
    if (t->dead || !t->when || !not_after(*t->when, now)) continue;  // freed or moved by an earlier callback
    t->when.reset();
    t->callback(t, t->userdata);
  }

  // Watches whose descriptor is ready (none freed or changed since the wait).
  if (ready > 0) {
    for (std::size_t i = 0; i < polled.size(); ++i) {
      AvahiWatch* w = polled[i];
      const short revents = fds[i + 1].revents;
      if (revents == 0 || w->dead) continue;
      w->happened = static_cast<AvahiWatchEvent>(revents);
      w->callback(w, w->fd, w->happened, w->userdata);
      w->happened = AvahiWatchEvent{};
    }
  }

  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard guard(jobs_mutex_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();

  watches_.remove_if([](const auto& w) { return w->dead; });
  timeouts_.remove_if([](const auto& t) { return t->dead; });
  changed_ = false;  // whatever a holder changed is in the next wait
}

AvahiWatch* MdnsLoop::watch_new(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                                void* userdata) {
  auto* loop = static_cast<MdnsLoop*>(api->userdata);
  auto w = std::make_unique<AvahiWatch>();
  w->loop = loop;
  w->fd = fd;
  w->events = events;
  w->callback = callback;
  w->userdata = userdata;
  AvahiWatch* raw = w.get();
  loop->watches_.push_back(std::move(w));
  loop->changed_from_outside();
  return raw;
}

void MdnsLoop::watch_update(AvahiWatch* w, AvahiWatchEvent events) {
  if (w->events == events) return;
  w->events = events;
  w->loop->changed_from_outside();
}

AvahiWatchEvent MdnsLoop::watch_get_events(AvahiWatch* w) { return w->happened; }

void MdnsLoop::watch_free(AvahiWatch* w) {
  w->dead = true;
  w->loop->changed_from_outside();
}

AvahiTimeout* MdnsLoop::timeout_new(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                                    void* userdata) {
  auto* loop = static_cast<MdnsLoop*>(api->userdata);
  auto t = std::make_unique<AvahiTimeout>();
  t->loop = loop;
  if (tv != nullptr) t->when = *tv;
  t->callback = callback;
  t->userdata = userdata;
  AvahiTimeout* raw = t.get();
  loop->timeouts_.push_back(std::move(t));
  if (tv != nullptr) loop->changed_from_outside();
  return raw;
}

void MdnsLoop::timeout_update(AvahiTimeout* t, const struct timeval* tv) {
  if (tv == nullptr) {
    t->when.reset();  // a disarmed timeout needs no wake-up: the loop waking early just waits again
    return;
  }
  t->when = *tv;
  t->loop->changed_from_outside();
}

void MdnsLoop::timeout_free(AvahiTimeout* t) { t->dead = true; }

}  // namespace vhb::discovery
