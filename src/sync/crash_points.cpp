/*
 * Checks each step a sync passes against one setting read from the environment, and kills the
 * process at the chosen passing; without VHB_SYNC_CRASH_POINTS the call does nothing.
 */
#include "sync/crash_points.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>

namespace vhb::sync {

#ifdef VHB_SYNC_CRASH_POINTS
namespace {

struct CrashAt {
  std::string step;
  unsigned long long nth = 1;
  std::atomic<unsigned long long> passed{0};
};

CrashAt* crash_at() {
  static CrashAt* at = []() -> CrashAt* {
    const char* text = std::getenv("VHB_SYNC_CRASH_AT");
    if (!text || !*text) return nullptr;
    auto* parsed = new CrashAt;
    const std::string_view whole(text);
    const auto colon = whole.find(':');
    parsed->step = std::string(whole.substr(0, colon));
    if (colon != std::string_view::npos) {
      const auto count = whole.substr(colon + 1);
      // A count that does not parse leaves `nth` at 1, so the first passing ends the process.
      std::from_chars(count.data(), count.data() + count.size(), parsed->nth);
    }
    return parsed;
  }();
  return at;
}

}  // namespace

void crash_point(std::string_view step) {
  CrashAt* at = crash_at();
  if (!at || at->step != step) return;
  // With "placed:2" the first passing makes the count 1 and goes on, the second kills.
  if (++at->passed == at->nth) ::kill(::getpid(), SIGKILL);
}
#else
void crash_point(std::string_view) {}
#endif

}  // namespace vhb::sync
