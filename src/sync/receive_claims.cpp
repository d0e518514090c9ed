#include "sync/receive_claims.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "rt/sleep.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

namespace {

// Process-wide: the network thread's receives take and drop claims while a
// folder scan on a worker-pool thread asks about them before it removes
// leftovers. A claim is held by the text of its normal path: a receiver
// takes and drops one for every file, and paths compared by their parts
// were most of that cost on the network thread.
struct Claims {
  std::mutex lock;
  std::unordered_set<std::string> held;
};

// Whether `text` is its own normal form: no empty, "." or ".." part after
// its start (such a path from the sync's own resolution skips the work of
// normalising it again).
bool already_normal(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if ((part.empty() && start != 0) || part == "." || part == "..") return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

std::string claim_key(const fs::path& destination) {
  if (already_normal(destination.native())) return destination.native();
  return destination.lexically_normal().native();
}

Claims& claims() {
  static Claims c;
  return c;
}

// How often a waiting receive looks again: it waits for a whole file to arrive.
constexpr auto kClaimPoll = std::chrono::milliseconds(20);

}  // namespace

ReceiveClaim::Held::~Held() {
  std::lock_guard guard(claims().lock);
  claims().held.erase(key);
}

ReceiveClaim try_claim_destination(const fs::path& destination) {
  std::string key = claim_key(destination);
  std::lock_guard guard(claims().lock);
  if (!claims().held.insert(key).second) return {};
  return ReceiveClaim(std::move(key));
}

bool destination_claimed(const fs::path& destination) {
  const std::string key = claim_key(destination);
  std::lock_guard guard(claims().lock);
  return claims().held.count(key) != 0;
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
