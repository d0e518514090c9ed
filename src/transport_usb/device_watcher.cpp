/*
 * Keeps the provider's device table in step with adb. The watcher loop runs "track-devices" and
 * feeds its frames to reconcile_devices; when a run ends it polls with plain listings during a
 * growing delay, then tries tracking again. Both paths meet in reconcile_devices, which compares
 * the new list with the table, updates links and sends events. The loop holds the provider only
 * weakly between steps and takes a strong pointer for one step at a time, so watching does not
 * keep the provider alive.
 */
#include <algorithm>
#include <set>

#include "log/log.hpp"
#include "rt/deadline.hpp"
#include "rt/sleep.hpp"
#include "transport_usb/usb_provider.hpp"

namespace vhb::transport_usb {

namespace {

// What the stream of one tracking run gave out.
struct RunEnd {
  std::optional<AdbError> error;  // none: adb ended the stream
};

// Fills model and usb of the frame's new devices from one "devices -l".
rt::Task<void> add_listed_properties(UsbProvider& provider, std::vector<AdbDevice>& list) {
  auto listing = provider.adb().list_devices();
  auto listed = co_await std::move(listing);
  // Properties are an extra: if the listing fails, the devices are still reconciled without them.
  if (!listed) co_return;
  for (auto& device : list) {
    const auto it =
        std::find_if(listed->begin(), listed->end(), [&](const AdbDevice& d) { return d.serial == device.serial; });
    if (it == listed->end()) continue;
    device.model = it->model;
    device.usb = it->usb;
  }
}

rt::Task<void> handle_track_frame(std::weak_ptr<UsbProvider> weak, std::string payload, bool& provider_gone) {
  auto provider = weak.lock();
  if (!provider) {
    // Reported through the reference so that tracking_run can end its run.
    provider_gone = true;
    co_return;
  }
  auto list = parse_device_list(payload);
  const auto known = provider->devices();
  // Only an unknown serial costs an extra adb command. For a known one, reconcile_devices carries
  // model and usb over from the table.
  const bool any_new = std::any_of(list.begin(), list.end(), [&](const AdbDevice& d) {
    return std::none_of(known.begin(), known.end(), [&](const AdbDevice& k) { return k.serial == d.serial; });
  });
  if (any_new) co_await add_listed_properties(*provider, list);
  co_await provider->reconcile_devices(std::move(list));
}

// Reads until adb ends the stream or `shutdown` fires: a read that waits on a
// silent adb must not keep the child (and the worker running it) alive.
rt::Task<RunEnd> tracking_run(std::weak_ptr<UsbProvider> weak, std::filesystem::path adb_path,
                              rt::CancellationToken shutdown) {
  std::unique_ptr<AdbStream> stream;
  {
    // The strong pointer ends with this block, before the read loop that may wait for hours.
    auto provider = weak.lock();
    if (!provider) co_return RunEnd{};
    co_await provider->adb().start_server();
    auto starting = provider->adb().exec().stream(adb_path, {"track-devices"});
    stream = co_await std::move(starting);
  }
  // Chunks need not end where frames do. If "000000" arrives, the inner loop takes "0000" as one
  // frame and keeps "00" for the next chunk.
  std::vector<std::uint8_t> buffer;
  buffer.reserve(1024);
  for (;;) {
    auto reading = stream->next(shutdown);
    auto chunk = co_await std::move(reading);
    if (!chunk) co_return RunEnd{AdbError::spawn(chunk.error().message())};
    if (!*chunk || shutdown.is_cancelled()) co_return RunEnd{};
    buffer.insert(buffer.end(), (*chunk)->begin(), (*chunk)->end());
    for (;;) {
      auto frame = parse_track_frame(buffer);
      if (std::holds_alternative<TrackFrameNeedMore>(frame)) break;
      // After a bad length the start of the next frame is unknown, so the run ends and the buffer
      // is dropped with it.
      if (auto* error = std::get_if<AdbError>(&frame)) co_return RunEnd{std::move(*error)};
      auto& taken = std::get<TrackFrame>(frame);
      // The payload is a string of its own, so the bytes can go before it is handled.
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(taken.consumed));
      bool gone = false;
      co_await handle_track_frame(weak, std::move(taken.payload), gone);
      if (gone) co_return RunEnd{};
    }
  }
}

// Steps of the watcher between two runs: a poll now, then one at least
// every 2 s until the back-off delay has passed. False: the provider is gone.
rt::Task<bool> poll_until(std::weak_ptr<UsbProvider> weak, rt::Instant deadline, rt::Duration backoff) {
  for (;;) {
    {
      auto provider = weak.lock();
      if (!provider) co_return false;
      auto listing = provider->adb().list_devices();
      auto listed = co_await std::move(listing);
      // A failed listing leaves the table as it was and does not count as every device being gone.
      if (listed) co_await provider->reconcile_devices(std::move(*listed));
    }
    // Tested after the poll, so at least one poll happens. With a delay of 5 s and steps of 2 s,
    // polls start at about 0, 2, 4 and 6 s.
    if (rt::clock().now() >= deadline) co_return true;
    co_await rt::sleep_for(std::min<rt::Duration>(backoff, kTrackPollIntervalMax));
  }
}

rt::Task<void> watch_devices_loop(std::weak_ptr<UsbProvider> weak, rt::CancellationToken shutdown) {
  rt::Duration backoff = kTrackBackoffStart;
  for (;;) {
    std::filesystem::path adb_path;
    {
      auto provider = weak.lock();
      if (!provider) co_return;
      adb_path = provider->adb_path();
    }
    const rt::Instant run_start = rt::clock().now();
    auto running = tracking_run(weak, adb_path, shutdown);
    auto ended = co_await std::move(running);
    if (shutdown.is_cancelled()) co_return;
    if (ended.error) {
      VHB_LOG_DEBUG(kProviderLogTarget, "adb track-devices unavailable", log::field("error", ended.error->display()));
    } else {
      VHB_LOG_DEBUG(kProviderLogTarget, "adb track-devices ended");
    }
    // A run that lasted longer than the largest delay counts as a working one, so the next delay
    // starts small again.
    if (rt::clock().now() - run_start > kTrackBackoffMax) backoff = kTrackBackoffStart;
    auto polling = poll_until(weak, rt::clock().now() + backoff, backoff);
    if (!co_await std::move(polling)) co_return;
    // Doubles after each round up to the cap: a start of s gives s, 2s, 4s and so on.
    backoff = std::min<rt::Duration>(backoff * 2, kTrackBackoffMax);
  }
}

}  // namespace

rt::Task<void> track_devices(std::weak_ptr<UsbProvider> provider, rt::CancellationToken shutdown) {
  // Abandoned at whatever wait it stands when the token fires; a running
  // "track-devices" child is killed with it.
  auto watching = watch_devices_loop(std::move(provider), shutdown);
  (void)co_await rt::with_cancel(shutdown, std::move(watching));
}

// Makes the given list the new device table and acts on the differences. All differences are
// worked out first, before any wait; then detached devices are handled, then changed ones. An
// empty list is valid and detaches everything.
rt::Task<void> UsbProvider::reconcile_devices(std::vector<AdbDevice> list) {
  std::vector<AdbDevice> changed;
  std::vector<std::string> detached;
  std::map<std::string, AdbDevice> table;
  for (auto& device : list) {
    if (const auto old = devices_.find(device.serial); old != devices_.end()) {
      // Lists without properties must not erase what an earlier listing told.
      if (!device.model) device.model = old->second.model;
      if (!device.usb) device.usb = old->second.usb;
    }
    auto serial = device.serial;
    // If a serial appears twice, the later line wins.
    table.insert_or_assign(std::move(serial), std::move(device));
  }
  for (const auto& [serial, device] : table) {
    const auto old = devices_.find(serial);
    // Only the state counts as a change; a new model or usb value alone is stored without an
    // event.
    if (old == devices_.end() || !(old->second.state == device.state)) changed.push_back(device);
  }
  for (const auto& [serial, device] : devices_) {
    if (!table.contains(serial)) detached.push_back(serial);
  }
  // Replaced before the first wait below, so code that runs during those waits sees the new table.
  // The loops below use their own copies and do not depend on it.
  devices_ = std::move(table);
  devices_known_.store(true);
  for (auto& serial : detached) {
    VHB_LOG_INFO(kProviderLogTarget, "USB device detached", log::field("serial", serial));
    // Links go before the event, so a receiver of Detached does not find the old ones still
    // recorded. The serial is passed as a copy and is still whole for the event.
    co_await drop_device_links(serial);
    UsbDeviceEvent event{UsbDeviceEvent::Kind::Detached, {}};
    event.device.serial = std::move(serial);
    events_.send(std::move(event));
  }
  for (auto& device : changed) {
    VHB_LOG_INFO(kProviderLogTarget, "USB device", log::field("serial", device.serial),
                 log::field("state", device.state.display()), log::field("model", optional_text_display(device.model)));
    if (device.state.kind() == DeviceState::Kind::Device) {
      // Tried before the Updated event is sent; a failed install is only logged there, and the
      // event follows all the same.
      if (config_.reverse_port) co_await install_reverse_link(device.serial);
    } else {
      co_await drop_device_links(device.serial);
    }
    // The device is moved away here, so this must stay its last use.
    events_.send(UsbDeviceEvent{UsbDeviceEvent::Kind::Updated, std::move(device)});
  }
}

}  // namespace vhb::transport_usb
