#pragma once
// Keeps a log line that a peer can trigger at will (a refused connection, a
// handshake that timed out) to at most one per interval: the caller asks
// before it writes the line, and the line it writes carries how many like it
// were held back since the last one, so floods stay visible without filling
// the log. The caller passes the time, so that tests can run it under a test
// clock. Thread-safe.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vhb::log {

class LogRateLimiter {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit LogRateLimiter(std::chrono::nanoseconds interval = std::chrono::seconds(1)) : interval_(interval) {}

  // The answer for one line: write it now (with `suppressed`, the number of
  // lines held back since the last one written), or hold it back.
  struct Verdict {
    bool emit = false;
    std::uint64_t suppressed = 0;
  };

  // The first line is always written; after that, one per interval.
  Verdict admit(Instant now);

  // Lines held back since the last one written.
  std::uint64_t suppressed() const;

 private:
  // The trust store asks from its worker-pool lane and from the network
  // thread's reload task about the same lines.
  mutable std::mutex mutex_;
  std::chrono::nanoseconds interval_;
  std::optional<Instant> last_emit_;
  std::uint64_t suppressed_ = 0;
};

}  // namespace vhb::log
