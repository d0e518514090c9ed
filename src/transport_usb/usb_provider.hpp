#pragma once
// The USB provider: the one shared object behind the USB transport. It holds
// adb and the settings, the table of attached devices that the device
// watcher keeps current, the port rules installed in adb (forwards for links
// we dial, reverses for links the phone starts), the queue of phone-started
// links that passed their preface, and the broadcast of device changes.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mux/mux.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancellation.hpp"
#include "rt/mpsc.hpp"
#include "rt/semaphore.hpp"
#include "rt/spawn.hpp"
#include "rt/task.hpp"
#include "transport/transport_error.hpp"
#include "transport_usb/adb_client.hpp"
#include "transport_usb/usb_config.hpp"

namespace vhb::transport_usb {

inline constexpr std::string_view kProviderLogTarget = "vhb_transport_usb::provider";
inline constexpr std::string_view kAdbLogTarget = "vhb_transport_usb::adb";

inline constexpr std::size_t kInboundQueueCapacity = 16;
inline constexpr std::size_t kDeviceEventCapacity = 64;
// Phone-started links in their preface or waiting for room in the queue, per
// provider: any local process can reach a reverse rule's loopback port, so
// beyond this a new connection is closed at once.
inline constexpr std::size_t kMaxReverseAdmissions = 64;
inline constexpr std::chrono::seconds kReverseHandshakeTimeout{15};
inline constexpr std::chrono::milliseconds kReverseAcceptRetryDelay{100};
inline constexpr std::chrono::seconds kForwardStepLimit{10};
inline constexpr std::chrono::seconds kConnectStepLimit{10};
inline constexpr std::chrono::seconds kPrefaceStepLimit{15};
inline constexpr std::chrono::milliseconds kTrackBackoffStart{500};
inline constexpr std::chrono::seconds kTrackBackoffMax{30};
inline constexpr std::chrono::seconds kTrackPollIntervalMax{2};

struct UsbDeviceEvent {
  enum class Kind : std::uint8_t { Updated, Detached };
  Kind kind = Kind::Updated;
  AdbDevice device;  // Detached: only the serial
  bool operator==(const UsbDeviceEvent&) const = default;
};

// A phone-started link: "adb:" and the serial, and the pipe after its preface.
using InboundLink = std::pair<std::string, mux::Pipe>;

// Device → usable, or the reason; Bootloader and Other words are CommandFailed.
AdbResult<void> check_device_ready(const DeviceState& state, const std::string& serial);
// "adb:" dropped from the front when there; the rest is the serial.
std::string_view serial_of_path(std::string_view path);

class UsbProvider : public std::enable_shared_from_this<UsbProvider> {
  struct Private {};

 public:
  // Builds the record and, with watch_devices on, spawns the device watcher.
  static std::shared_ptr<UsbProvider> start(rt::Executor ex, std::shared_ptr<AdbClient> adb, UsbConfig config);
  UsbProvider(Private, rt::Executor ex, std::shared_ptr<AdbClient> adb, UsbConfig config);
  // The last holder gone stops every task of the provider.
  ~UsbProvider();
  UsbProvider(const UsbProvider&) = delete;
  UsbProvider& operator=(const UsbProvider&) = delete;

  const std::filesystem::path& adb_path() const { return adb_->adb_path(); }
  AdbClient& adb() const { return *adb_; }
  const UsbConfig& config() const { return config_; }
  const rt::CancellationToken& shutdown_token() const { return shutdown_; }

  // Usable before the first device list whatever the serial; then listed in Device.
  transport::TransportResult<void> device_state(std::string_view serial) const;
  // In serial order; empty before the first list.
  std::vector<AdbDevice> devices() const;
  bool is_ready(std::string_view path) const;
  bool devices_known() const { return devices_known_.load(); }
  rt::BroadcastReceiver<UsbDeviceEvent> subscribe() const { return events_.subscribe(); }

  // A forwarded TCP pipe to the phone's listener with the preface exchanged:
  // two attempts, the second on a fresh forward.
  rt::Task<transport::TransportResult<mux::Pipe>> connect(std::string path, rt::CancellationToken cancel);
  // The next phone-started link; Closed "USB provider stopped" after shutdown.
  rt::Task<transport::TransportResult<InboundLink>> accept();
  // The adb forward port of `serial`: the recorded one, or (fresh, or none
  // recorded) a new rule.
  rt::Task<transport::TransportResult<std::uint16_t>> ensure_forward(std::string serial, bool fresh);

  // Node shutdown: cancels every task, then removes the forward rules, then
  // the reverse rules in adb, one command at a time, outcomes ignored; then
  // stops the adb server if the node started it.
  rt::Task<void> stop_and_remove_rules();
  // The rules recorded now: serial and host port; serial and host port.
  std::vector<std::pair<std::string, std::uint16_t>> forward_rules() const;
  std::vector<std::pair<std::string, std::uint16_t>> reverse_rules() const;

  // ---- the device watcher and the inbound side -------------------------------
  // Applies a complete device list: the table, then detached and changed
  // devices, their links and events.
  rt::Task<void> reconcile_devices(std::vector<AdbDevice> list);
  rt::Task<void> install_reverse_link(std::string serial);
  rt::Task<void> drop_device_links(std::string serial);

 private:
  struct ReverseLink {
    rt::CancellationToken token;
    std::uint16_t host_port = 0;
  };

  rt::Executor ex_;
  std::shared_ptr<AdbClient> adb_;
  UsbConfig config_;
  rt::Sender<InboundLink> inbound_;
  rt::BroadcastSender<UsbDeviceEvent> events_{kDeviceEventCapacity};
  rt::CancellationToken shutdown_;
  rt::TaskHandle<void> watcher_;
  // Kept by the device watcher and read by the node's tasks, all on `ex_`
  // (the network thread): no lock.
  std::map<std::string, AdbDevice> devices_;
  std::atomic<bool> devices_known_{false};
  rt::AsyncMutex forwards_lock_;
  std::unordered_map<std::string, std::uint16_t> forwards_;
  rt::AsyncMutex reverses_lock_;
  std::unordered_map<std::string, ReverseLink> reverses_;
  rt::AsyncMutex inbound_lock_;
  rt::Receiver<InboundLink> inbound_rx_;
  std::shared_ptr<rt::Semaphore> admissions_ = std::make_shared<rt::Semaphore>(kMaxReverseAdmissions);
};

// The watcher task: "adb track-devices" runs, with polls and back-off between them.
rt::Task<void> track_devices(std::weak_ptr<UsbProvider> provider, rt::CancellationToken shutdown);

}  // namespace vhb::transport_usb
