#pragma once
// What the connection manager remembers of devices it could not reach, so
// that it answers truthfully and at once instead of dialling the same dead
// endpoints again for a minute: a device whose last connect found nothing
// answering, one that said it was shutting down, and one that refused our
// session because it no longer trusts this device (it removed us).
//
// The memory of an unreachable device holds until the device is heard from
// again: a sighting on the local network after the failure, or any session
// with it. For a short while after the failure a new connect is answered at
// once with the same error; after that, until the device is heard from, a
// connect makes one pass instead of several.
//
// Owned by the manager and used on the network thread only.
#include <map>
#include <optional>

#include "connection/connection_error.hpp"
#include "identity/device_id.hpp"
#include "rt/clock.hpp"

namespace vhb::connection {

// How long after a failed connect a new one is answered without dialling.
inline constexpr std::chrono::seconds kUnreachableRecall{30};

class Reachability {
 public:
  // What a connect run should do for the device.
  struct Advice {
    std::optional<ConnectionError> answer_now;  // fail at once with this
    bool one_pass = false;                      // else make one pass at most
  };

  // `sighting`: when discovery last heard from the device, if it did.
  Advice advise(const identity::DeviceId& device, std::optional<rt::Instant> sighting, rt::Instant now);

  // A connect run ended with `error`: an unreachable device is remembered,
  // one that answered (a handshake, a refusal) is not.
  void run_failed(const identity::DeviceId& device, const ConnectionError& error, rt::Instant now);
  // The device closed its session saying it is shutting down.
  void said_goodbye(const identity::DeviceId& device, rt::Instant now);
  // The device answered a handshake by refusing us as untrusted.
  void refused_us(const identity::DeviceId& device, rt::Instant now);
  // A session with the device came up.
  void session_up(const identity::DeviceId& device);

  // The device refused our session: it does not trust this device any more.
  bool removed_us(const identity::DeviceId& device) const { return removed_us_.contains(device); }

 private:
  struct Unreachable {
    std::optional<ConnectionError> error;  // none: it said goodbye; no error to repeat
    rt::Instant at;
  };
  std::map<identity::DeviceId, Unreachable> unreachable_;
  std::map<identity::DeviceId, rt::Instant> removed_us_;
};

// Whether the error is the peer's refusal of a session with this device
// because it does not trust it.
bool is_refused_as_untrusted(const ConnectionError& error);

}  // namespace vhb::connection
