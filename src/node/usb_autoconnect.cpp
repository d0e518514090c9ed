/*
 * Turns a phone on a cable into a session. A serial reported ready, from the provider's device
 * table or its event stream, reaches usb_device_ready, which allows one running attempt per
 * serial; the attempt then tries after each wait of kUsbRetryPlan until a try connects or gives a
 * reason to stop. The set of serials under way is shared by both ends of an attempt and guarded by
 * its own lock. start_usb has to fill the node's USB state before spawn_usb_tasks reads it, and
 * stop_usb takes the listener and provider out again.
 */
#include "node/usb_autoconnect.hpp"

#include <variant>

#include "log/log.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "node/inbound.hpp"
#include "transport_usb/usb_transport.hpp"

namespace vhb::node {

namespace {

// One try's outcome: connected, try again, or stop with the reason.
struct UsbConnected {};
struct UsbRetry {};
struct UsbStop {
  std::string reason;
};
using UsbTry = std::variant<UsbConnected, UsbRetry, UsbStop>;

// The serial and device are references, so the caller has to keep them alive until the task ends;
// usb_try does, by awaiting it while its own device list is still in its frame. A failed dial is a
// retry, not a stop.
rt::Task<UsbTry> usb_known_path(std::shared_ptr<Node> node, const std::string& serial,
                                const trust::TrustedDevice& device) {
  const auto& id = device.info.device_id;
  if (node->connections->session(id)) {
    VHB_LOG_DEBUG(kUsbLogTarget, "USB device already connected", log::field("serial", serial),
                  log::field("device", identity::encode_device_id(id)));
    co_return UsbConnected{};
  }
  auto dialling = node->connections->dial_device(id, node->cancel);
  auto dialled = co_await std::move(dialling);
  if (!dialled) {
    VHB_LOG_DEBUG(kUsbLogTarget, "USB connect failed", log::field("serial", serial),
                  log::field("error", dialled.error().display()));
    co_return UsbRetry{};
  }
  // The dial is asked for by device id, not by endpoint, so the log names the transport that was
  // really used.
  VHB_LOG_INFO(kUsbLogTarget, "connected after USB plug-in", log::field("serial", serial),
               log::field("device", identity::encode_device_id(id)),
               log::field("transport", std::string(transport::display_name(dialled->transport_kind()))));
  co_return UsbConnected{};
}

// For a cable that no trusted device lists yet. A failed connect is worth another try, as the
// phone may not be listening yet, while a failed handshake ends the whole attempt.
rt::Task<UsbTry> usb_probe_path(std::shared_ptr<Node> node, const std::string& serial,
                                const transport::PeerEndpoint& endpoint) {
  auto usb = node->registry->get(transport::TransportKind::Usb);
  if (!usb) co_return UsbStop{"USB not registered"};
  auto connecting = usb->connect(endpoint, node->cancel);
  auto connection = co_await std::move(connecting);
  if (!connection) {
    VHB_LOG_DEBUG(kUsbLogTarget, "USB probe: phone not answering yet", log::field("serial", serial),
                  log::field("error", connection.error().display()));
    co_return UsbRetry{};
  }
  auto shaking = session::handshake_with_timeout(*connection, node->hello, node->connections->trust_store_verifier(),
                                                 node->cancel);
  auto session = co_await std::move(shaking);
  if (!session) co_return UsbStop{"USB probe handshake: " + session.error().display()};
  const auto peer = session->peer().device_id;
  VHB_LOG_INFO(kUsbLogTarget, "USB cable linked to trusted device", log::field("serial", serial),
               log::field("device", identity::encode_device_id(peer)));
  // Once the endpoint is stored, later tries for this serial go through usb_known_path. The result
  // is dropped on purpose: a failed write costs that shortcut, not the session just made.
  auto remembering = node->trust.async_remember_endpoint(peer, endpoint);
  (void)co_await std::move(remembering);
  node->connections->adopt_usb_session(std::move(*session));
  co_return UsbConnected{};
}

// One try, with everything read afresh, because the provider, the cable and the trust store may
// all have changed during the wait before it.
rt::Task<UsbTry> usb_try(std::shared_ptr<Node> node, const std::string& serial,
                         const transport::PeerEndpoint& endpoint) {
  const auto& provider = node->usb.provider;
  if (!provider) co_return UsbStop{"no USB provider"};
  if (!provider->device_state(serial)) co_return UsbStop{"unplugged"};
  auto devices = node->trust.list();
  // Blocked devices go first, so that a cable listed by one is not dialled as a known path. If
  // only blocked devices were stored, the list is now empty and the attempt stops.
  std::erase_if(devices, [](const trust::TrustedDevice& d) { return d.blocked; });
  if (devices.empty()) co_return UsbStop{"no trusted devices"};
  for (const auto& device : devices) {
    for (const auto& known : device.endpoints) {
      // For serial "X1" the endpoint is kind usb with path "adb:X1"; the first device in the list
      // holding an equal one is dialled, and the probe below is skipped.
      if (known.kind == transport::TransportKind::Usb && known == endpoint) {
        co_return co_await usb_known_path(node, serial, device);
      }
    }
  }
  co_return co_await usb_probe_path(node, serial, endpoint);
}

rt::Task<void> run_usb_accept_loop(std::weak_ptr<Node> node, rt::CancellationToken cancel,
                                   std::shared_ptr<transport::Listener> listener) {
  co_await accept_loop(std::move(node), std::move(cancel), std::move(listener));
}

rt::Task<void> watch_usb_devices(std::weak_ptr<Node> weak, rt::CancellationToken cancel,
                                 rt::BroadcastReceiver<transport_usb::UsbDeviceEvent> events) {
  for (;;) {
    auto next = co_await events.recv(cancel);
    if (!next) {
      // A lagged receiver has lost events but is still subscribed, so the watch goes on with the
      // next one.
      if (next.error().kind == rt::BroadcastError::Kind::lagged) continue;
      co_return;  // cancelled or closed
    }
    if (next->kind != transport_usb::UsbDeviceEvent::Kind::Updated) continue;
    if (next->device.state.kind() != transport_usb::DeviceState::Kind::Device) continue;
    // The node is locked for one event only; holding it across recv would keep the node alive for
    // as long as the watch waits.
    auto node = weak.lock();
    if (!node) co_return;
    usb_device_ready(node, next->device.serial);
  }
}

}  // namespace

transport::PeerEndpoint usb_endpoint(const std::string& serial) {
  return {transport::TransportKind::Usb, transport::PeerAddress::usb("adb:" + serial)};
}

rt::Task<UsbState> start_usb(rt::Executor ex, const std::optional<UsbSettings>& settings,
                             transport::TransportRegistry& registry, rt::WorkerPool workers) {
  UsbState usb;
  if (!settings) {
    // The entry is registered even without a provider, so the registry holds a USB transport in
    // each outcome of this step.
    registry.register_transport(std::make_shared<transport_usb::UsbTransport>(nullptr));
    usb.unavailable_reason = std::string(kUsbOffReason);
    co_return usb;
  }
  auto made = transport_usb::make_usb_transport(ex, *settings, transport_usb::process_adb_exec(std::move(workers)));
  registry.register_transport(made.transport);
  if (!made.provider) {
    usb.unavailable_reason = made.provider.error().display();
    VHB_LOG_INFO(kUsbLogTarget, "USB (adb) transport unavailable", log::field("reason", *usb.unavailable_reason));
    co_return usb;
  }
  usb.provider = std::move(*made.provider);
  VHB_LOG_INFO(kUsbLogTarget, "USB (adb) transport enabled", log::field("adb", usb.provider->adb_path().string()));
  if (settings->reverse_port) {
    // Kept alive here: the listen task reads it when awaited.
    const transport::PeerEndpoint reverse_local{transport::TransportKind::Usb, transport::PeerAddress::usb("adb")};
    auto listening = made.transport->listen(reverse_local);
    auto listener = co_await std::move(listening);
    // A failed listen does not fail start-up: the listener stays empty, spawn_usb_tasks starts no
    // accept loop, and dialling out still works.
    if (listener) usb.reverse_listener = std::move(*listener);
  }
  co_return usb;
}

// Each member is swapped for null before its await, so a second call, even one made while the
// first is suspended, finds nothing left to do.
rt::Task<void> stop_usb(UsbState& usb) {
  if (auto listener = std::exchange(usb.reverse_listener, nullptr)) co_await listener->close();
  if (auto provider = std::exchange(usb.provider, nullptr)) co_await provider->stop_and_remove_rules();
}

void spawn_usb_tasks(const std::shared_ptr<Node>& node) {
  std::weak_ptr<Node> weak = node;
  if (node->usb.reverse_listener) {
    rt::spawn(node->executor, run_usb_accept_loop(weak, node->cancel, node->usb.reverse_listener));
  }
  const auto& provider = node->usb.provider;
  if (!provider || !provider->config().auto_connect) return;
  // A device that becomes ready between the two steps shows up in the events. One seen in both
  // places is harmless, since usb_device_ready drops a serial that is already under way.
  auto events = provider->subscribe();
  for (const auto& device : provider->devices()) {
    if (device.state.kind() == transport_usb::DeviceState::Kind::Device) usb_device_ready(node, device.serial);
  }
  rt::spawn(node->executor, watch_usb_devices(weak, node->cancel, std::move(events)));
}

void usb_device_ready(const std::shared_ptr<Node>& node, const std::string& serial) {
  {
    std::lock_guard lock(node->usb.connecting->lock);
    // A failed insert means an attempt is running, and this report is dropped. usb_connect_attempt
    // erases the serial when it ends.
    if (!node->usb.connecting->serials.insert(serial).second) return;
  }
  rt::spawn(node->executor, usb_connect_attempt(node, serial));
}

// The waits of 0, 2, 5 and 15 s each come before a try, so the tries start about 0, 2, 7 and 22 s
// in, plus the time the earlier tries took.
rt::Task<void> usb_connect_attempt(std::weak_ptr<Node> weak, std::string serial) {
  std::shared_ptr<UsbConnectSet> set;
  rt::CancellationToken cancel;
  {
    auto node = weak.lock();
    if (!node) co_return;
    // Copied out so that the serial can still be erased at the end if the node has gone by then.
    set = node->usb.connecting;
    cancel = node->cancel;
  }
  const auto endpoint = usb_endpoint(serial);
  for (const auto wait : kUsbRetryPlan) {
    // Leave this loop with break, not co_return: skipping the erase below would keep the serial in
    // the set, and later reports of that phone would be ignored.
    if (co_await rt::sleep_for(wait, cancel) != rt::WaitStatus::ready || cancel.is_cancelled()) break;
    auto node = weak.lock();
    if (!node) break;
    // The strong reference moves into the try and goes with it, so the next wait does not hold the
    // node.
    auto trying = usb_try(std::move(node), serial, endpoint);
    auto outcome = co_await std::move(trying);
    if (std::holds_alternative<UsbConnected>(outcome)) break;
    if (auto* stop = std::get_if<UsbStop>(&outcome)) {
      VHB_LOG_DEBUG(kUsbLogTarget, "USB auto-connect stopped", log::field("serial", serial),
                    log::field("error", stop->reason));
      break;
    }
  }
  std::lock_guard lock(set->lock);
  set->serials.erase(serial);
}

}  // namespace vhb::node
