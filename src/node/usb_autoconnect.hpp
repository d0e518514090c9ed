#pragma once
// USB auto-connect: a phone on a cable that the provider reports ready is
// dialled on our own, through the endpoint a trusted device already lists or
// by probing the cable and letting the handshake tell whether it is trusted;
// and links the phone starts through the reverse listener become inbound
// connections. Also the USB steps of start-up and shutdown.
#include <chrono>
#include <memory>
#include <string>

#include "node/node.hpp"
#include "rt/broadcast.hpp"
#include "transport_usb/usb_provider.hpp"

namespace vhb::node {

// The waits before the tries of one attempt.
inline constexpr std::array<std::chrono::seconds, 4> kUsbRetryPlan = {
    std::chrono::seconds(0), std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15)};

// The USB endpoint of a serial: kind usb, path "adb:" and the serial.
transport::PeerEndpoint usb_endpoint(const std::string& serial);

// Start-up's USB step: registers the USB transport entry (with or without a
// provider) and fills the USB state; awaits the reverse listen when asked for.
rt::Task<UsbState> start_usb(rt::Executor ex, const std::optional<UsbSettings>& settings,
                             transport::TransportRegistry& registry, rt::WorkerPool workers);
// Shutdown's USB steps: the reverse listener closed, the provider stopped
// and the adb rules it installed removed. Safe to run twice.
rt::Task<void> stop_usb(UsbState& usb);

// After the node's accept loops: the reverse accept loop, and with
// auto_connect the device watch (subscribed before the table is read).
void spawn_usb_tasks(const std::shared_ptr<Node>& node);
// Starts an attempt for the serial unless one runs.
void usb_device_ready(const std::shared_ptr<Node>& node, const std::string& serial);
rt::Task<void> usb_connect_attempt(std::weak_ptr<Node> node, std::string serial);

}  // namespace vhb::node
