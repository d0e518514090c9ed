#pragma once
// This machine's interfaces as discovery follows them: read once when the
// watch starts, then again each time the kernel reports that a link or an
// address changed (one netlink subscription to the link and address groups,
// read on the network thread), once the burst has settled; never on a timer.
// One watch serves the beacon and the mDNS responder.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/network_interfaces.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"

namespace vhb::discovery {

using InterfaceList = std::shared_ptr<const std::vector<platform::InterfaceAddress>>;

// A change comes as a burst (a link, then its addresses and routes): the
// interfaces are read again once this much has passed without another.
inline constexpr rt::Duration kInterfaceSettle = std::chrono::milliseconds(200);

class InterfaceWatch {
 public:
  // Reads the interfaces of the calling thread's network namespace and
  // follows them on `ex` until `token` fires. Where the kernel refuses the
  // subscription, the first reading stays.
  static std::shared_ptr<InterfaceWatch> start(rt::Executor ex, rt::CancellationToken token);

  // The newest reading; empty when the system could not list its interfaces.
  InterfaceList current() const;
  // Each new reading from now on, when it differs from the one before.
  rt::BroadcastReceiver<InterfaceList> subscribe() const;

  // Reads the interfaces again; publishes the reading when it changed.
  void refresh();

  InterfaceWatch() = default;
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;

 private:
  // Read from the network thread and, by current(), from any other.
  mutable std::mutex mutex_;
  InterfaceList current_ = std::make_shared<const std::vector<platform::InterfaceAddress>>();
  rt::BroadcastSender<InterfaceList> changes_{4};
};

}  // namespace vhb::discovery
