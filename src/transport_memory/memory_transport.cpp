/*
 * Connects dialers and listeners inside one process through a shared table of names. Listening
 * enters a name in the table; connecting looks the name up, creates a duplex pipe, hands one end
 * to the listener's queue and starts a multiplexer on each end. accept then takes the finished
 * connections from that queue. The table is guarded by the network's mutex and holds listeners
 * weakly, so a listener removes its own entry when it is closed or destroyed.
 */
#include "transport_memory/memory_transport.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "mux/mux.hpp"
#include "rt/mpsc.hpp"
#include "rt/pipe.hpp"
#include "rt/semaphore.hpp"

namespace vhb::transport_memory {

using transport::Connection;
using transport::PeerAddress;
using transport::PeerEndpoint;
using transport::TransportError;
using transport::TransportKind;
using transport::TransportResult;

namespace {

// The pointer refers into the endpoint and is valid only as long as that lives. Null means another
// kind, or a memory endpoint whose address is not a memory name.
const std::string* memory_name(const PeerEndpoint& endpoint) {
  if (endpoint.kind != TransportKind::Memory) return nullptr;
  if (auto* memory = endpoint.address.get_if<PeerAddress::Memory>()) return &memory->name;
  return nullptr;
}

}  // namespace

class MemoryListener final : public transport::Listener {
 public:
  MemoryListener(std::shared_ptr<MemoryNetwork> network, std::string name, rt::Executor ex)
      : network_(std::move(network)), name_(std::move(name)), ex_(std::move(ex)) {
    auto [tx, rx] = rt::channel<std::shared_ptr<Connection>>(kMemoryInboundQueueCapacity);
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  ~MemoryListener() override { unlist(); }

  PeerEndpoint local_endpoint() const override { return {TransportKind::Memory, PeerAddress::memory(name_)}; }

  rt::Task<TransportResult<std::shared_ptr<Connection>>> accept() override {
    // One accept at a time uses the receiver. The token is checked after the lock is gained, so a
    // caller that was queued here during close gets the closed error.
    auto guard = co_await accept_lock_.lock();
    if (cancel_.is_cancelled()) co_return TransportError::closed("listener closed");
    auto next = co_await rx_.recv(cancel_);
    if (!next) co_return TransportError::closed("listener closed");
    co_return std::move(*next);
  }

  rt::Task<void> close() override {
    unlist();
    co_return;
  }

  // The accepting end of a new pipe; false when closed or full.
  bool deliver(rt::PipeEnd end, std::uint64_t peer_number) {
    if (cancel_.is_cancelled()) return false;
    // The number makes each dialer's address distinct: number 3 at the name "a" becomes "a/3".
    PeerEndpoint remote{TransportKind::Memory, PeerAddress::memory(fmt::format("{}/{}", name_, peer_number))};
    auto connection = mux::start(ex_, mux::Pipe{std::move(end.reader), std::move(end.writer)}, false, std::move(remote),
                                 TransportKind::Memory);
    return bool(tx_.offer(std::move(connection)));
  }

 private:
  // Frees the name and ends every accept; later connects are refused.
  void unlist() {
    // Runs on close and again on destruction, so it must bear repeating. The owner test keeps it
    // from erasing an entry that belongs to another listener of the same name, such as one
    // registered after this one closed.
    cancel_.cancel();
    std::lock_guard lock(network_->mutex_);
    auto it = network_->listeners_.find(name_);
    if (it != network_->listeners_.end() && it->second.owner == this) network_->listeners_.erase(it);
  }

  // Shared ownership keeps the table and its mutex alive until the destructor has run unlist.
  std::shared_ptr<MemoryNetwork> network_;
  std::string name_;
  // The executor listen ran on; the accepting ends run here, whatever executor the dialer uses.
  rt::Executor ex_;
  rt::CancellationToken cancel_;
  rt::AsyncMutex accept_lock_;
  rt::Sender<std::shared_ptr<Connection>> tx_;
  rt::Receiver<std::shared_ptr<Connection>> rx_;
};

std::shared_ptr<MemoryNetwork> MemoryNetwork::process_wide() {
  static const auto network = std::make_shared<MemoryNetwork>();
  return network;
}

MemoryTransport::MemoryTransport(std::shared_ptr<MemoryNetwork> network) : network_(std::move(network)) {}

transport::TransportInfo MemoryTransport::info() const {
  transport::TransportInfo info;
  info.max_streams = 1024;
  info.implemented = true;
  return info;
}

bool MemoryTransport::handles(const PeerEndpoint& endpoint) const { return endpoint.kind == TransportKind::Memory; }

rt::Task<TransportResult<std::shared_ptr<Connection>>> MemoryTransport::connect(const PeerEndpoint& endpoint,
                                                                                const rt::CancellationToken& cancel) {
  const auto* name = memory_name(endpoint);
  if (!name) co_return TransportError::unsupported(transport::to_string(endpoint));
  // The token is looked at only here; nothing below waits for the other side.
  if (cancel.is_cancelled()) co_return TransportError::cancelled();
  auto ex = co_await boost::asio::this_coro::executor;

  // Declared outside the locked block on purpose. If this becomes the last reference, the
  // listener's destructor locks the same non-recursive mutex, so it must be released after the
  // lock is.
  std::shared_ptr<MemoryListener> listener;
  std::uint64_t peer_number = 0;
  {
    std::lock_guard lock(network_->mutex_);
    if (auto it = network_->listeners_.find(*name); it != network_->listeners_.end())
      listener = it->second.listener.lock();
    // Counted under the lock and across all names; a refused dial uses up a number too.
    peer_number = network_->next_peer_++;
  }
  const auto refused = TransportError::refused(fmt::format("nobody listens at {}", transport::to_string(endpoint)));
  if (!listener) co_return refused;
  auto [mine, theirs] = rt::duplex_pipe(kMemoryPipeBuffer);
  // The accepting end goes first, so a closed listener or a full queue refuses the dial before a
  // multiplexer is started on this side.
  if (!listener->deliver(std::move(theirs), peer_number)) co_return refused;
  co_return mux::start(ex, mux::Pipe{std::move(mine.reader), std::move(mine.writer)}, true, endpoint,
                       TransportKind::Memory);
}

rt::Task<TransportResult<std::shared_ptr<transport::Listener>>> MemoryTransport::listen(const PeerEndpoint& local) {
  const auto* name = memory_name(local);
  if (!name) co_return TransportError::unsupported(transport::to_string(local));
  auto ex = co_await boost::asio::this_coro::executor;
  auto listener = std::make_shared<MemoryListener>(network_, *name, ex);
  {
    std::lock_guard lock(network_->mutex_);
    // Creates an empty entry when the name is free, which a null owner shows.
    auto& slot = network_->listeners_[*name];
    // (The refused listener, dropped after the lock, leaves the holder's entry alone.)
    if (slot.owner) co_return TransportError::io(boost::asio::error::address_in_use);
    // The entry's weak pointer does not keep the listener alive: once the caller drops it, the
    // destructor frees the name.
    slot = {listener, listener.get()};
  }
  co_return std::shared_ptr<transport::Listener>(std::move(listener));
}

}  // namespace vhb::transport_memory
