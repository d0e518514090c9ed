#include "testing/drive.hpp"

#include "rt/network_thread.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::testing {

namespace {

// The handlers run as on the program's network thread, where blocking file
// work is refused; the test's own code between the runs is not.
std::size_t poll(boost::asio::io_context& ioc) {
  rt::NetworkThreadScope network;
  ioc.restart();
  return ioc.poll();
}

std::size_t run_one_for(boost::asio::io_context& ioc, std::chrono::steady_clock::duration d) {
  rt::NetworkThreadScope network;
  ioc.restart();
  return ioc.run_one_for(d);
}

}  // namespace

bool run_until(boost::asio::io_context& ioc, rt::TestClock& clock, const std::function<bool()>& done,
               rt::Duration max_virtual, std::chrono::milliseconds real_grace) {
  const auto start = clock.now();
  for (;;) {
    if (done()) return true;
    // Counted before the poll: a call that ends between the poll and a later
    // count has queued its wake-up after the poll looked, so only a count of
    // none taken first shows that nothing more can arrive.
    const std::size_t blocking_before = rt::blocking_calls_in_flight();
    if (poll(ioc) > 0) continue;
    if (done()) return true;
    if (real_grace.count() > 0) {
      if (run_one_for(ioc, real_grace) > 0) continue;
    }
    // A disk write or a child process on a worker thread takes next to no
    // time on the clock: its result comes before virtual time moves on.
    if (blocking_before > 0 || rt::blocking_calls_in_flight() > 0) {
      run_one_for(ioc, std::chrono::milliseconds(10));
      continue;
    }
    if (clock.now() - start >= max_virtual) return false;
    if (!clock.advance_to_next()) return false;
  }
}

std::size_t run_ready(boost::asio::io_context& ioc) {
  std::size_t total = 0;
  for (;;) {
    const std::size_t blocking_before = rt::blocking_calls_in_flight();  // before the poll, as above
    const std::size_t ran = poll(ioc);
    total += ran;
    if (ran > 0) continue;
    if (blocking_before == 0 && rt::blocking_calls_in_flight() == 0) return total;
    total += run_one_for(ioc, std::chrono::milliseconds(10));
  }
}

bool run_until_real(boost::asio::io_context& ioc, const std::function<bool()>& done,
                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    run_one_for(ioc, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  return true;
}

}  // namespace vhb::testing
