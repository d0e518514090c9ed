/*
 * Passes mirrored notifications to the desktop's notification server through a DesktopNotifier.
 * use_desktop_notifications first asks whether a server is available and sets the sink slot only
 * if so.
 */
#include "node/desktop_notification_sink.hpp"

#include "log/log.hpp"
#include "node/node.hpp"

namespace vhb::node {

rt::Task<feature::ServiceResult> DesktopNotificationSink::show(identity::DeviceInfo sender,
                                                      feature::Notification notification) {
  // Only the sender's device name goes into the notice, beside the app, title and body.
  platform::DesktopNotice notice{.device_name = std::move(sender.device_name),
                                 .app = std::move(notification.app),
                                 .title = std::move(notification.title),
                                 .body = std::move(notification.body)};
  auto showing = notifier_.show(std::move(notice));
  co_return co_await std::move(showing);
}

rt::Task<feature::ServiceResult> DesktopNotificationSink::dismiss(identity::DeviceInfo, std::string) {
  co_return feature::ServiceResult{};
}

rt::Task<void> use_desktop_notifications(feature::PlatformServices& services, rt::WorkerPool workers) {
  auto sink = std::make_shared<DesktopNotificationSink>(workers);
  // A separate notifier, used just for the question, since the sink keeps its own private. The
  // pool was copied into the sink above, so its handle can be moved here.
  platform::DesktopNotifier probe(std::move(workers));
  auto asking = probe.available();
  if (!co_await std::move(asking)) {
    VHB_LOG_INFO(kLogTarget, "no desktop notification server; notifications stay in the node's list");
    co_return;
  }
  services.notification_sink = std::move(sink);
}

}  // namespace vhb::node
