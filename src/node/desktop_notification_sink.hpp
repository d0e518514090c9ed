#pragma once
// Mirrored notifications shown on this desktop (slot 7 of PlatformServices).
#include <memory>

#include "feature/platform_services.hpp"
#include "platform/desktop_notifier.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"

namespace vhb::node {

// Shows each notification with the sending device and the app in the
// summary. A withdrawn notification is left to the notification server,
// which lets it expire on its own.
class DesktopNotificationSink final : public feature::NotificationSink {
 public:
  explicit DesktopNotificationSink(rt::WorkerPool workers) : notifier_(std::move(workers)) {}
  rt::Task<feature::ServiceResult> show(identity::DeviceInfo sender, feature::Notification notification) override;
  rt::Task<feature::ServiceResult> dismiss(identity::DeviceInfo sender, std::string key) override;

 private:
  platform::DesktopNotifier notifier_;
};

// Puts the desktop sink into the notification slot when the session bus has
// a notification server; otherwise the slot keeps what it holds.
rt::Task<void> use_desktop_notifications(feature::PlatformServices& services, rt::WorkerPool workers);

}  // namespace vhb::node
