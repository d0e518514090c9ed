/*
 * Reaches phones through port rules that adb keeps on this machine, and takes those rules down
 * again at shutdown. A dial checks the device table, gets a host port from ensure_forward,
 * connects to it on loopback and exchanges prefaces; a failed dial gets one more try on a new
 * rule. Links started by phones come out of a queue through accept. One shutdown token stops the
 * watcher and wakes a waiting accept.
 */
#include "transport_usb/usb_provider.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "codec/text.hpp"
#include "log/log.hpp"
#include "rt/spawn.hpp"
#include "transport/transport_registry.hpp"
#include "transport_tcp/tcp_socket_open.hpp"
#include "transport_tcp/tcp_socket_pipe.hpp"
#include "transport_usb/usb_preface.hpp"

namespace vhb::transport_usb {

namespace {

using transport::TransportError;
using transport::TransportResult;

std::string tcp_arg(std::uint16_t port) { return "tcp:" + std::to_string(port); }

// One attempt's connect and preface steps: the pipe, or why not.
rt::Task<TransportResult<mux::Pipe>> dial_forwarded_port(std::uint16_t port, rt::CancellationToken cancel) {
  const boost::asio::ip::tcp::endpoint target(boost::asio::ip::address_v4::loopback(), port);
  auto dialling = transport_tcp::dial_tcp_socket(target, cancel, kConnectStepLimit);
  auto socket = co_await std::move(dialling);
  if (!socket) co_return socket.error();
  boost::system::error_code ec;
  socket->set_option(boost::asio::ip::tcp::no_delay(true), ec);
  if (ec) co_return TransportError::io(ec);
  auto pipe = transport_tcp::split_socket(std::move(*socket));
  // adb itself accepts the loopback connection, so a successful connect does not yet show that the
  // app answers; the preface does. The exchange borrows both halves, so the pipe stays in this
  // frame until it has ended.
  auto exchanging = exchange_mux_preface(*pipe.reader, *pipe.writer);
  auto exchanged = co_await transport::run_with_deadline(cancel, kPrefaceStepLimit, std::move(exchanging));
  if (!exchanged) co_return exchanged.error();
  co_return std::move(pipe);
}

}  // namespace

AdbResult<void> check_device_ready(const DeviceState& state, const std::string& serial) {
  using K = DeviceState::Kind;
  switch (state.kind()) {
    case K::Device: return {};
    case K::Unauthorized:
    case K::Authorizing: return AdbError::unauthorized(serial);
    case K::Offline:
    case K::Connecting: return AdbError::offline(serial);
    case K::NoPermissions: return AdbError::no_permission(serial);
    case K::Bootloader:
      return AdbError::command_failed("-s " + serial, "the device is in bootloader/recovery mode; boot Android first");
    case K::Other: break;
  }
  // Other keeps adb's word for the state, so a word "xyz" gives the message: device state "xyz".
  return AdbError::command_failed("-s " + serial, "device state \"" + state.word() + "\"");
}

// The result points into the argument, so it must not outlive the caller's string. "adb:R5" gives
// "R5", a bare "R5" stays as it is, and "adb:" gives an empty serial, which is_ready and connect
// turn down.
std::string_view serial_of_path(std::string_view path) {
  if (path.starts_with("adb:")) path.remove_prefix(4);
  return path;
}

std::shared_ptr<UsbProvider> UsbProvider::start(rt::Executor ex, std::shared_ptr<AdbClient> adb, UsbConfig config) {
  // Read now, because config is moved from on the next line.
  const bool watch = config.watch_devices;
  auto provider = std::make_shared<UsbProvider>(Private{}, ex, std::move(adb), std::move(config));
  // track_devices takes a weak_ptr, so this argument does not keep the provider alive and the
  // destructor can still run and cancel the token.
  if (watch) provider->watcher_ = rt::spawn(ex, track_devices(provider, provider->shutdown_));
  return provider;
}

UsbProvider::UsbProvider(Private, rt::Executor ex, std::shared_ptr<AdbClient> adb, UsbConfig config)
    : ex_(std::move(ex)), adb_(std::move(adb)), config_(std::move(config)) {
  auto [tx, rx] = rt::channel<InboundLink>(kInboundQueueCapacity);
  inbound_ = std::move(tx);
  inbound_rx_ = std::move(rx);
}

UsbProvider::~UsbProvider() { shutdown_.cancel(); }

transport::TransportResult<void> UsbProvider::device_state(std::string_view serial) const {
  // Before the first list an empty table says nothing about a phone, so the check passes and adb's
  // own answer to the forward command decides.
  if (!devices_known_.load()) return {};
  AdbResult<void> ready;
  const auto it = devices_.find(std::string(serial));
  if (it == devices_.end()) {
    ready = AdbError::not_connected(std::string(serial));
  } else {
    ready = check_device_ready(it->second.state, it->first);
  }
  if (!ready) return adb_error_to_transport_error(ready.error());
  return {};
}

std::vector<AdbDevice> UsbProvider::devices() const {
  std::vector<AdbDevice> out;
  out.reserve(devices_.size());
  for (const auto& [serial, device] : devices_) out.push_back(device);
  return out;
}

bool UsbProvider::is_ready(std::string_view path) const {
  const auto serial = serial_of_path(path);
  // The empty serial needs its own test: before the first device list device_state accepts
  // whatever it is given.
  return !serial.empty() && device_state(serial).has_value();
}

rt::Task<TransportResult<mux::Pipe>> UsbProvider::connect(std::string path, rt::CancellationToken cancel) {
  const std::string serial(serial_of_path(path));
  if (serial.empty()) co_return TransportError::unsupported(fmt::format("usb://{}", path));
  if (auto ready = device_state(serial); !ready) co_return ready.error();
  if (cancel.is_cancelled()) co_return TransportError::cancelled();
  std::optional<TransportError> last;
  // The first pass may use a recorded rule that adb has since lost, for example when its server
  // restarted; the second replaces the rule. Only a failed dial leads to the second pass, while an
  // error from ensure_forward ends the call. By the step limits of 10 s, 10 s and 15 s, a pass can
  // take about 35 s and both about 70 s.
  for (const bool fresh : {false, true}) {
    auto forwarding = ensure_forward(serial, fresh);
    auto port = co_await transport::run_with_deadline(cancel, kForwardStepLimit, std::move(forwarding));
    if (!port) co_return port.error();
    auto dialling = dial_forwarded_port(*port, cancel);
    auto pipe = co_await std::move(dialling);
    if (pipe) co_return std::move(*pipe);
    // A cancelled caller must not set off a second attempt; a timeout or a refused connection may.
    if (pipe.error().kind() == TransportError::Kind::Cancelled) co_return pipe.error();
    last = pipe.error();
  }
  // last is set here, since the loop runs out only after both passes have stored their error.
  VHB_LOG_DEBUG(kProviderLogTarget, "USB dial failed", log::field("serial", serial),
                log::field("error", last->display()));
  co_return TransportError::refused(fmt::format(
      "reached {} over USB but Vantler Hub on the phone did not answer (open the app on the phone and keep it "
      "running): {}",
      serial, last->display()));
}

rt::Task<TransportResult<InboundLink>> UsbProvider::accept() {
  auto guard = co_await inbound_lock_.lock();
  // Checked once the lock is held, because shutdown may have come during the wait. The lock is
  // kept across recv, so callers take links in turn; at shutdown the holder returns and each next
  // one stops here.
  if (shutdown_.is_cancelled()) co_return TransportError::closed("USB provider stopped");
  auto next = co_await inbound_rx_.recv(shutdown_);
  if (!next) co_return TransportError::closed("USB provider stopped");
  co_return std::move(*next);
}

rt::Task<TransportResult<std::uint16_t>> UsbProvider::ensure_forward(std::string serial, bool fresh) {
  // Held across the adb commands, so a second caller for the same serial waits and then finds the
  // recorded port instead of installing another rule. Calls for other phones wait as well.
  auto guard = co_await forwards_lock_.lock();
  if (const auto it = forwards_.find(serial); it != forwards_.end()) {
    if (!fresh) co_return it->second;
    const std::uint16_t old = it->second;
    // The port is copied first, as erasing ends the iterator. The record goes before the await, so
    // a call dropped at its deadline leaves no entry for a rule that may be gone.
    forwards_.erase(it);
    auto removing = adb_->run_command(serial, {"forward", "--remove", tcp_arg(old)});
    (void)co_await std::move(removing);
  }
  std::optional<std::uint16_t> port;
  // Port 0 asks adb to choose a free host port and print it; the phone side is forward_port, 47822
  // by default.
  auto forwarding = adb_->run_command(serial, {"forward", "tcp:0", tcp_arg(config_.forward_port)});
  auto forwarded = co_await std::move(forwarding);
  if (forwarded) {
    // Only CommandFailed leads on to picking a port here; errors of another kind end the call,
    // with nothing recorded.
    port = parse_forward_port(*forwarded);
  } else if (forwarded.error().kind() == AdbError::Kind::CommandFailed) {
    VHB_LOG_DEBUG(kAdbLogTarget, "adb forward tcp:0 unsupported; picking a port",
                  log::field("error", forwarded.error().display()));
  } else {
    co_return adb_error_to_transport_error(forwarded.error());
  }
  if (!port) {
    auto picked = pick_free_local_port();
    if (!picked) co_return adb_error_to_transport_error(AdbError::spawn(picked.error().message()));
    // adb binds the picked port only now. If another process has taken it meanwhile, the command
    // fails and its error goes back to the caller.
    auto chosen = adb_->run_command(serial, {"forward", tcp_arg(*picked), tcp_arg(config_.forward_port)});
    auto installed = co_await std::move(chosen);
    if (!installed) co_return adb_error_to_transport_error(installed.error());
    port = *picked;
  }
  VHB_LOG_DEBUG(kProviderLogTarget, "adb forward installed", log::field("serial", serial), log::field("port", *port));
  // Recorded only after adb took the rule; shutdown removes the forwards it finds in this map.
  forwards_[serial] = *port;
  co_return *port;
}

std::vector<std::pair<std::string, std::uint16_t>> UsbProvider::forward_rules() const {
  std::vector<std::pair<std::string, std::uint16_t>> out(forwards_.begin(), forwards_.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<std::string, std::uint16_t>> UsbProvider::reverse_rules() const {
  std::vector<std::pair<std::string, std::uint16_t>> out;
  for (const auto& [serial, link] : reverses_) out.emplace_back(serial, link.host_port);
  std::sort(out.begin(), out.end());
  return out;
}

rt::Task<void> UsbProvider::stop_and_remove_rules() {
  shutdown_.cancel();
  // The watcher unwinds before anything else: its "track-devices" child ends
  // with it, and the worker that runs the child is free again. A caller that
  // joins the worker pool next on this thread would otherwise wait for a
  // child that only this thread can stop.
  if (watcher_.valid()) {
    // Moving the handle out before the await keeps a second call from joining the same watcher
    // again.
    auto watching = std::exchange(watcher_, {});
    (void)co_await watching.join();
  }
  std::vector<std::pair<std::string, std::uint16_t>> forwards;
  {
    // Waits for an ensure_forward under way, so that its new rule is in the copy. The lock is free
    // again before the slow adb commands start.
    auto guard = co_await forwards_lock_.lock();
    forwards = forward_rules();
  }
  for (const auto& [serial, port] : forwards) {
    auto removing = adb_->run_command(serial, {"forward", "--remove", tcp_arg(port)});
    (void)co_await std::move(removing);
  }
  std::vector<std::string> reversed;
  {
    auto guard = co_await reverses_lock_.lock();
    for (const auto& [serial, port] : reverse_rules()) reversed.push_back(serial);
  }
  // adb names a reverse rule by its phone-side port, which is the same for each phone here, so
  // host_port is not needed. Without a reverse_port the list is empty and the body never
  // dereferences it.
  for (const auto& serial : config_.reverse_port ? reversed : std::vector<std::string>{}) {
    auto removing = adb_->run_command(serial, {"reverse", "--remove", tcp_arg(*config_.reverse_port)});
    (void)co_await std::move(removing);
  }
  // Last: the rules above went through the server. A server the node had to
  // start would otherwise outlive the node, and the program.
  auto stopping = adb_->stop_started_server();
  co_await std::move(stopping);
}

}  // namespace vhb::transport_usb
