#pragma once
// Connections between two parts of one process: listeners are found by name
// in a process-local table, and each connection is a multiplexer over an
// in-memory duplex pipe. For tests only; the node never registers it.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "transport/transport.hpp"

namespace vhb::transport_memory {

inline constexpr std::size_t kMemoryPipeBuffer = 256 * 1024;
inline constexpr std::size_t kMemoryInboundQueueCapacity = 64;

class MemoryListener;

// The names listened on. One per process by default; tests that want to stay
// apart make their own.
class MemoryNetwork {
 public:
  static std::shared_ptr<MemoryNetwork> process_wide();

 private:
  friend class MemoryTransport;
  friend class MemoryListener;
  // Listeners and dialers of every io_context in the process share the table,
  // and the two sides of a connection may run on different threads.
  std::mutex mutex_;
  struct Entry {
    std::weak_ptr<MemoryListener> listener;
    const MemoryListener* owner = nullptr;  // tells a closed listener's entry from a newer one
  };
  std::map<std::string, Entry, std::less<>> listeners_;
  std::uint64_t next_peer_ = 1;
};

class MemoryTransport final : public transport::Transport {
 public:
  explicit MemoryTransport(std::shared_ptr<MemoryNetwork> network = MemoryNetwork::process_wide());

  transport::TransportKind kind() const override { return transport::TransportKind::Memory; }
  // 1024 streams (the multiplexer's table), no flags, implemented.
  transport::TransportInfo info() const override;
  // Any endpoint of kind memory; connect and listen refuse other addresses.
  bool handles(const transport::PeerEndpoint& endpoint) const override;
  // Refused when nobody listens on the name or its queue is full.
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> connect(
      const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) override;
  // Io "address in use" when the name is taken.
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> listen(
      const transport::PeerEndpoint& local) override;

 private:
  std::shared_ptr<MemoryNetwork> network_;
};

}  // namespace vhb::transport_memory
