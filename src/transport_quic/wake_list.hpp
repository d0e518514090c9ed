#pragma once
// Coroutines parked until something changes. Everything of a QUIC endpoint
// runs on its one network thread, so no lock guards the list; a waiter
// re-checks its condition when woken.
#include "rt/cancellation.hpp"
#include "rt/waiter.hpp"

namespace vhb::transport_quic {

class WakeList {
 public:
  rt::Task<rt::WaitStatus> wait(const rt::CancellationToken& token = rt::never_cancelled());
  void wake_all() { list_.wake_all(); }
  void wake_one() { list_.wake_one(); }

 private:
  rt::WaitList list_;
};

}  // namespace vhb::transport_quic
