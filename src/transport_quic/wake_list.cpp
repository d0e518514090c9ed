#include "transport_quic/wake_list.hpp"

namespace vhb::transport_quic {

rt::Task<rt::WaitStatus> WakeList::wait(const rt::CancellationToken& token) {
  // park() keeps its arguments by address: they must live in this frame.
  co_return co_await rt::park(token, [this](const std::shared_ptr<rt::Waiter>& w) { list_.add(w); });
}

}  // namespace vhb::transport_quic
