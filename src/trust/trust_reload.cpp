// The store's background task: one coroutine, kept apart from the store's
// plain code.
#include <cassert>
#include <cstdio>

#include "rt/sleep.hpp"
#include "trust/trust_store.hpp"

namespace vhb::trust {

namespace {

// Holds its own copy of the handle, which shares ownership of the state, so the task may outlive
// the handle that spawned it.
rt::Task<void> reload_every(TrustStore store, rt::Duration interval, rt::CancellationToken token) {
  for (;;) {
    if (token.is_cancelled()) co_return;
    // A failed refresh leaves the old stamp recorded, so the next round tries the file again.
    if (auto r = store.reload(); !r) {
      const std::string line = "trust store reload failed: " + r.error().display() + "\n";
      std::fputs(line.c_str(), stderr);
    }
    // The interval counts from the end of a reload: with 2 s and a reload taking 1 s, starts are 3
    // s apart.
    const rt::WaitStatus waited = co_await rt::sleep_for(interval, token);
    if (waited == rt::WaitStatus::cancelled) co_return;
  }
}

}  // namespace

rt::TaskHandle<void> TrustStore::spawn_reload(rt::Executor ex, rt::Duration interval,
                                              rt::CancellationToken token) const {
  assert(interval > rt::Duration::zero());
  return rt::spawn(std::move(ex), reload_every(*this, interval, std::move(token)));
}

}  // namespace vhb::trust
