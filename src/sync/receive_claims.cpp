#include "sync/receive_claims.hpp"

#include <chrono>
#include <mutex>
#include <set>

#include "rt/sleep.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

namespace {

// Process-wide: the network thread's receives take and drop claims while a
// folder scan on a worker-pool thread asks about them before it removes
// leftovers.
struct Claims {
  std::mutex lock;
  std::set<fs::path> held;
};

Claims& claims() {
  static Claims c;
  return c;
}

// How often a waiting receive looks again: it waits for a whole file to arrive.
constexpr auto kClaimPoll = std::chrono::milliseconds(20);

}  // namespace

ReceiveClaim::Held::~Held() {
  std::lock_guard guard(claims().lock);
  claims().held.erase(path);
}

ReceiveClaim try_claim_destination(const fs::path& destination) {
  fs::path key = destination.lexically_normal();
  std::lock_guard guard(claims().lock);
  if (!claims().held.insert(key).second) return {};
  return ReceiveClaim(std::move(key));
}

bool destination_claimed(const fs::path& destination) {
  std::lock_guard guard(claims().lock);
  return claims().held.count(destination.lexically_normal()) != 0;
}

rt::Task<ReceiveClaim> claim_destination(fs::path destination, rt::CancellationToken token) {
  for (;;) {
    auto claim = try_claim_destination(destination);
    if (claim.held()) co_return claim;
    if (token.is_cancelled()) co_return ReceiveClaim();
    co_await rt::sleep_for(kClaimPoll, token);
  }
}

}  // namespace vhb::sync
