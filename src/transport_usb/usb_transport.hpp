#pragma once
// The USB transport: an Android device on a cable, reached through an adb
// port forward to its listener (then the mux preface and a multiplexer), and
// the links it starts through reverse rules, handed out by the listener.
// Registered whether adb was found or not; without adb it refuses every
// connect and listen as not implemented.
#include <memory>
#include <optional>
#include <utility>

#include "transport/transport.hpp"
#include "transport_usb/usb_provider.hpp"

namespace vhb::transport_usb {

inline constexpr std::uint32_t USB_MAX_STREAMS = 1024;

// What the transport asks of the provider.
class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  virtual rt::Task<transport::TransportResult<mux::Pipe>> connect(std::string path, rt::CancellationToken cancel) = 0;
  virtual rt::Task<transport::TransportResult<InboundLink>> accept() = 0;
  virtual bool is_ready(std::string_view path) const = 0;
};

std::shared_ptr<UsbBackend> provider_backend(std::shared_ptr<UsbProvider> provider);

class UsbTransport final : public transport::Transport {
 public:
  explicit UsbTransport(std::shared_ptr<UsbBackend> backend) : backend_(std::move(backend)) {}

  transport::TransportKind kind() const override { return transport::TransportKind::Usb; }
  // 1024 streams, over a cable, implemented exactly with a backend.
  transport::TransportInfo info() const override;
  // A usb address of kind usb whose device the provider calls ready.
  bool handles(const transport::PeerEndpoint& endpoint) const override;
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Connection>>> connect(
      const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) override;
  // One more taker of the provider's phone-started links.
  rt::Task<transport::TransportResult<std::shared_ptr<transport::Listener>>> listen(
      const transport::PeerEndpoint& local) override;

 private:
  std::shared_ptr<UsbBackend> backend_;
};

struct MadeUsbTransport {
  std::shared_ptr<UsbTransport> transport;
  AdbResult<std::shared_ptr<UsbProvider>> provider;
};

// locate_adb, then the provider; without adb a transport with no backend and NotFound.
MadeUsbTransport make_usb_transport(rt::Executor ex, UsbConfig config, std::shared_ptr<AdbExec> exec);

}  // namespace vhb::transport_usb
