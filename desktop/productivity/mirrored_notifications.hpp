#pragma once
// Mirrored notifications of another device shown as desktop notifications
// (slot 7 of PlatformServices), under the short product name.
#include <string>

#include "feature/platform_services.hpp"
#include "rt/task.hpp"
#include "rt/worker_pool.hpp"
#include "shell_core/ui_lang.hpp"

namespace vhb::productivity {

struct NoticeTexts {
  std::string title;
  std::string body;
  bool operator==(const NoticeTexts&) const = default;
};

// The app alone, or app " · " title; a call's title starts with the telephone
// sign. The body as sent (also when empty), else the language's "new
// notification" text naming the sending device.
NoticeTexts mirrored_notice_texts(const std::string& device_name, const feature::Notification& notification,
                                  shell::UiLang lang);

// Holds no data beyond the pool that shows the notices: the notification
// server may take its time, and the network thread never waits for it.
class DesktopNotifier final : public feature::NotificationSink {
 public:
  explicit DesktopNotifier(rt::WorkerPool workers) : workers_(std::move(workers)) {}
  // Fails with the server's text, at once when there is no session bus.
  rt::Task<feature::ServiceResult> show(identity::DeviceInfo sender, feature::Notification notification) override;
  // The server lets a withdrawn notice expire on its own.
  rt::Task<feature::ServiceResult> dismiss(identity::DeviceInfo sender, std::string key) override;

 private:
  rt::WorkerPool workers_;
};

}  // namespace vhb::productivity
