// Dial passes with back-off under an overall deadline.
#include "connection/backoff.hpp"
#include "connection/connection_manager.hpp"
#include "log/log.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"

namespace vhb::connection {

using identity::DeviceId;
using session::Session;
using transport::TransportError;

namespace {

// Cuts a pass short when the run's deadline comes; aborted when the pass ends.
rt::Task<void> pass_watchdog(rt::CancellationToken pass, rt::Duration left) {
  (void)co_await rt::sleep_for(left);
  // Cancels the child token only. The caller's token stays untouched, and connect_passes tells a
  // deadline from a caller's cancel by that difference.
  pass.cancel();
}

// Errors that end the run at once, however many attempts and however much time remain.
bool is_refusal(const ConnectionError& error) {
  return error.kind() == ConnectionError::Kind::NotTrusted || error.kind() == ConnectionError::Kind::Blocked;
}

}  // namespace

rt::Task<ConnectionResult<Session>> ConnectionManager::connect(DeviceId device, rt::CancellationToken cancel,
                                                               std::uint32_t attempts, Recall recall) {
  const rt::Duration total = kConnectDeadline;
  auto running = connect_device(device, std::move(cancel), total, attempts, recall);
  co_return co_await std::move(running);
}

// Wraps the dial passes with what is remembered about the device's reachability: advice may answer
// without dialling or limit the run to one pass, and a failed run is reported back. A live
// session, or a recall other than Heed, bypasses the advice. `self` keeps the manager alive across
// the awaits.
rt::Task<ConnectionResult<Session>> ConnectionManager::connect_device(DeviceId device, rt::CancellationToken cancel,
                                                                      rt::Duration total, std::uint32_t attempts,
                                                                      Recall recall) {
  const auto self = shared_from_this();
  const rt::Instant started = rt::clock().now();
  if (recall == Recall::Heed && !session(device)) {
    const auto sighting = sighting_source_ ? sighting_source_(device) : std::nullopt;
    auto advice = reachability_.advise(device, sighting, started);
    if (advice.answer_now) {
      VHB_LOG_DEBUG(kLogTarget, "not heard from since it did not answer; not dialled", log::field("device", device),
                    log::field("error", *advice.answer_now));
      // Returns before run_failed below, so an answer given from memory is not recorded as a fresh
      // failure.
      co_return *advice.answer_now;
    }
    if (advice.one_pass) attempts = std::min<std::uint32_t>(attempts, 1);
  }
  auto running = connect_passes(device, std::move(cancel), total, attempts, started);
  auto result = co_await std::move(running);
  if (!result) reachability_.run_failed(device, result.error(), rt::clock().now());
  co_return result;
}

rt::Task<ConnectionResult<Session>> ConnectionManager::connect_passes(DeviceId device, rt::CancellationToken cancel,
                                                                      rt::Duration total, std::uint32_t attempts,
                                                                      rt::Instant started) {
  const auto cancelled = ConnectionError::transport(TransportError::cancelled());
  Backoff backoff;
  for (;;) {
    const rt::CancellationToken pass = cancel.child();
    const rt::Duration elapsed = rt::clock().now() - started;
    // Measured from the start of the whole run, so earlier passes and waits use up the same
    // allowance. Clamped at zero, which lets the watchdog fire at once when nothing is left.
    const rt::Duration left = elapsed >= total ? rt::Duration::zero() : total - elapsed;
    auto watchdog = rt::spawn(ex_, pass_watchdog(pass, left));
    auto dialling = dial_device(device, pass);
    auto result = co_await std::move(dialling);
    watchdog.abort();
    // A caller's cancel reaches the child token too, so only a cancelled pass under an uncancelled
    // parent means the deadline came. The result is still looked at first: a session won at the
    // last moment is returned.
    const bool timed_out = pass.is_cancelled() && !cancel.is_cancelled();

    if (result) co_return result;
    const ConnectionError error = result.error();
    if (is_refusal(error)) co_return error;
    if (timed_out) {
      transition(device, ConnectionState::Disconnected);
      co_return ConnectionError::transport(TransportError::timed_out(total));
    }
    // `attempt` counts delays, so the pass just ended is number attempt + 1. With attempts = 3,
    // two delays are handed out and the third failure returns; 0 and 1 both mean a single pass.
    if (backoff.attempt + 1 >= attempts) co_return error;
    VHB_LOG_DEBUG(kLogTarget, "connect failed, retrying", log::field("error", error));
    const rt::Duration delay = backoff.next_delay();
    // A wait that would reach the deadline is not begun, and the caller gets the error of the last
    // pass now instead of a later timeout.
    if (rt::clock().now() - started + delay >= total) co_return error;

    // A caller that gave up leaves the device Disconnected, not waiting to retry.
    if (cancel.is_cancelled()) {
      transition(device, ConnectionState::Disconnected);
      co_return cancelled;
    }
    transition(device, ConnectionState::Reconnecting);
    const rt::WaitStatus waited = co_await rt::sleep_for(delay, cancel);
    if (waited == rt::WaitStatus::cancelled) {
      transition(device, ConnectionState::Disconnected);
      co_return cancelled;
    }
  }
}

}  // namespace vhb::connection
