/*
 * Fits the USB provider to the general transport interface, with UsbBackend between the two.
 * Dialled and accepted pipes both end in mux::start, which makes connections of them.
 * make_usb_transport builds the chain from the adb path through client, provider and backend to
 * the transport. If adb is not found, the backend is null: connect and listen then report not
 * implemented, and handles answers no.
 */
#include "transport_usb/usb_transport.hpp"

#include <boost/asio/this_coro.hpp>

#include "rt/deadline.hpp"

namespace vhb::transport_usb {

namespace {

using transport::TransportError;
using transport::TransportResult;

class ProviderBackend final : public UsbBackend {
 public:
  explicit ProviderBackend(std::shared_ptr<UsbProvider> provider) : provider_(std::move(provider)) {}
  // Hands back the provider's own task, which holds no share of the provider, so the backend has
  // to live until that task is done.
  rt::Task<TransportResult<mux::Pipe>> connect(std::string path, rt::CancellationToken cancel) override {
    return provider_->connect(std::move(path), std::move(cancel));
  }
  rt::Task<TransportResult<InboundLink>> accept() override { return provider_->accept(); }
  bool is_ready(std::string_view path) const override { return provider_->is_ready(path); }

 private:
  std::shared_ptr<UsbProvider> provider_;
};

// Looks at the address only, not at the endpoint's kind. The pointer leads into the endpoint and
// is good only as long as that lives.
const std::string* usb_path(const transport::PeerEndpoint& endpoint) {
  if (const auto* usb = endpoint.address.get_if<transport::PeerAddress::Usb>()) return &usb->path;
  return nullptr;
}

// The path is merely reported by local_endpoint and does not filter: accept takes the next link
// from the provider's one queue, whichever phone started it.
class UsbListener final : public transport::Listener {
 public:
  UsbListener(std::string path, std::shared_ptr<UsbBackend> backend)
      : path_(std::move(path)), backend_(std::move(backend)) {}

  transport::PeerEndpoint local_endpoint() const override {
    return {transport::TransportKind::Usb, transport::PeerAddress::usb(path_)};
  }

  rt::Task<TransportResult<std::shared_ptr<transport::Connection>>> accept() override {
    if (cancel_.is_cancelled()) co_return TransportError::closed("listener closed");
    auto ex = co_await boost::asio::this_coro::executor;
    auto accepting = backend_->accept();
    auto accepted = co_await rt::with_cancel(cancel_, std::move(accepting));
    // There are two layers: the outer one is empty when close cancelled the wait, the inner one is
    // the backend's own result or error.
    if (!accepted) co_return TransportError::closed("listener closed");
    if (!*accepted) co_return accepted->error();
    auto& [peer_path, pipe] = **accepted;
    transport::PeerEndpoint remote{transport::TransportKind::Usb, transport::PeerAddress::usb(peer_path)};
    // An accepted link passes false where UsbTransport::connect passes true for a dialled one.
    co_return mux::start(ex, std::move(pipe), false, std::move(remote), transport::TransportKind::Usb);
  }

  rt::Task<void> close() override {
    // Ends only this listener's waiting and later accepts; the provider and its queue go on.
    cancel_.cancel();
    co_return;
  }

 private:
  std::string path_;
  std::shared_ptr<UsbBackend> backend_;
  rt::CancellationToken cancel_;
};

}  // namespace

std::shared_ptr<UsbBackend> provider_backend(std::shared_ptr<UsbProvider> provider) {
  return std::make_shared<ProviderBackend>(std::move(provider));
}

transport::TransportInfo UsbTransport::info() const {
  transport::TransportInfo info;
  info.max_streams = USB_MAX_STREAMS;
  info.over_cable = true;
  info.implemented = backend_ != nullptr;
  return info;
}

bool UsbTransport::handles(const transport::PeerEndpoint& endpoint) const {
  const auto* path = usb_path(endpoint);
  // The order matters: the null tests come before is_ready uses both pointers. Before the first
  // device list, a path with a serial already counts as ready.
  return backend_ && path && endpoint.kind == transport::TransportKind::Usb && backend_->is_ready(*path);
}

// Both arguments are references, so the caller must keep them alive until the task has finished.
rt::Task<TransportResult<std::shared_ptr<transport::Connection>>> UsbTransport::connect(
    const transport::PeerEndpoint& endpoint, const rt::CancellationToken& cancel) {
  if (!backend_) co_return TransportError::not_implemented(transport::TransportKind::Usb);
  const auto* path = usb_path(endpoint);
  if (!path) co_return TransportError::unsupported(transport::to_string(endpoint));
  auto ex = co_await boost::asio::this_coro::executor;
  auto connecting = backend_->connect(*path, cancel);
  auto pipe = co_await std::move(connecting);
  if (!pipe) co_return pipe.error();
  co_return mux::start(ex, std::move(*pipe), true, endpoint, transport::TransportKind::Usb);
}

rt::Task<TransportResult<std::shared_ptr<transport::Listener>>> UsbTransport::listen(
    const transport::PeerEndpoint& local) {
  if (!backend_) co_return TransportError::not_implemented(transport::TransportKind::Usb);
  const auto* path = usb_path(local);
  if (!path || local.kind != transport::TransportKind::Usb) {
    co_return TransportError::unsupported(transport::to_string(local));
  }
  co_return std::shared_ptr<transport::Listener>(std::make_shared<UsbListener>(*path, backend_));
}

MadeUsbTransport make_usb_transport(rt::Executor ex, UsbConfig config, std::shared_ptr<AdbExec> exec) {
  auto adb = locate_adb(config.adb_path);
  // Missing adb still yields a usable transport object, with the reason beside it in place of the
  // provider.
  if (!adb) return {std::make_shared<UsbTransport>(nullptr), AdbError::not_found()};
  auto client = std::make_shared<AdbClient>(std::move(*adb), std::move(exec));
  auto provider = UsbProvider::start(std::move(ex), std::move(client), std::move(config));
  // The backend and the caller share one provider, so its tasks run on until both have let go or
  // it is shut down.
  return {std::make_shared<UsbTransport>(provider_backend(provider)), provider};
}

}  // namespace vhb::transport_usb
