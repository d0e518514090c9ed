/*
 * Provides the default providers and the timed consent question. The inbox accepts whatever it is
 * handed and stores it per kind, tagged with the sender's id, for later reading; the approver
 * compares a transfer's size with a fixed limit. The remaining defaults stand for abilities the
 * device lacks: they answer no, fail with a text for people, or succeed without doing anything
 * where there is nothing to undo. The factory at the end wires them into one record.
 */
#include "feature/platform_services.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "rt/deadline.hpp"

namespace vhb::feature {

// A detail that is present but empty still selects ask_with_detail, since only its presence is
// tested.
rt::Task<bool> ask_within(ConsentPrompt& prompt, identity::DeviceInfo peer, protocol::Capability capability,
                          rt::Duration limit, rt::CancellationToken cancel, std::optional<std::string> detail) {
  auto asking = detail ? prompt.ask_with_detail(std::move(peer), capability, std::move(*detail))
                       : prompt.ask(std::move(peer), capability);
  auto waiting = rt::with_deadline(cancel, limit, std::move(asking));
  auto answered = co_await std::move(waiting);
  // An empty result means the deadline passed or the token fired. It becomes false just like a
  // user's no, so callers can't tell the two apart.
  co_return answered&&* answered;
}

// Drops the oldest entry before appending, so the list never exceeds the limit: at 1000 entries it
// shrinks to 999, then grows back to 1000. Erasing at the front shifts the other entries, which
// keeps them oldest first.
template <class T>
void MemoryInbox::List<T>::push(T entry) {
  if (entries.size() >= kInboxListLimit) entries.erase(entries.begin());
  entries.push_back(std::move(entry));
}

// Returns by value, so a caller's list is unaffected by later pushes.
template <class T>
std::vector<T> MemoryInbox::List<T>::copy() const {
  return entries;
}

// Of the sender only the device id is kept. The sensitive flag is stored with the content, so a
// reader can still honour it.
rt::Task<ServiceResult> MemoryInbox::deliver(identity::DeviceInfo sender, clipboard::ClipboardItem item) {
  clipboard_.push(ClipboardEntry{sender.device_id, std::move(item.content), item.sensitive});
  co_return ServiceResult{};
}

rt::Task<ServiceResult> MemoryInbox::open(identity::DeviceInfo sender, std::string url,
                                          std::optional<std::string> title) {
  links_.push(LinkEntry{sender.device_id, std::move(url), std::move(title)});
  co_return ServiceResult{};
}

rt::Task<ServiceResult> MemoryInbox::deliver(identity::DeviceInfo sender, clipboard::ContinueContext context) {
  continues_.push(ContinueEntry{sender.device_id, std::move(context)});
  co_return ServiceResult{};
}

// Entries are not matched by key: a notification shown twice is listed twice.
rt::Task<ServiceResult> MemoryInbox::show(identity::DeviceInfo sender, Notification notification) {
  notifications_.push(NotificationEntry{sender.device_id, std::move(notification)});
  co_return ServiceResult{};
}

// Reports success but leaves the list alone, so a withdrawn notification can still be read from
// it.
rt::Task<ServiceResult> MemoryInbox::dismiss(identity::DeviceInfo, std::string) { co_return ServiceResult{}; }

std::vector<MemoryInbox::ClipboardEntry> MemoryInbox::clipboard_items() const { return clipboard_.copy(); }
std::vector<MemoryInbox::LinkEntry> MemoryInbox::links() const { return links_.copy(); }
std::vector<MemoryInbox::ContinueEntry> MemoryInbox::continue_contexts() const { return continues_.copy(); }
std::vector<MemoryInbox::NotificationEntry> MemoryInbox::notifications() const { return notifications_.copy(); }

// With a limit of 1000, a total of 1000 passes and 1001 is refused. A limit of 0 lets only empty
// transfers through.
rt::Task<ServiceResult> SizeLimitApprover::approve(identity::DeviceInfo, transfer::SharedManifest manifest) {
  if (manifest->total_size > max_bytes_) {
    co_return ServiceResult(boost::system::in_place_error,
                            fmt::format("transfer of {} bytes exceeds the limit", manifest->total_size));
  }
  co_return ServiceResult{};
}

rt::Task<bool> NoConsentPrompt::ask(identity::DeviceInfo, protocol::Capability) { co_return false; }

// Drops the detail and defers to ask, so both questions share one answer.
rt::Task<bool> NoConsentPrompt::ask_with_detail(identity::DeviceInfo peer, protocol::Capability capability,
                                                std::string) {
  const bool answer = co_await ask(std::move(peer), capability);
  co_return answer;
}

rt::Task<ServiceResult> NoInputInjector::inject(std::vector<InputEvent>) {
  co_return ServiceResult(boost::system::in_place_error, "remote input is not supported on this device");
}

// Succeeds because inject never presses anything here, so nothing is left to release.
rt::Task<ServiceResult> NoInputInjector::finish() { co_return ServiceResult{}; }

rt::Task<boost::system::result<std::unique_ptr<CameraCapture>, std::string>> NoCamera::start(CameraParams) {
  co_return boost::system::result<std::unique_ptr<CameraCapture>, std::string>(boost::system::in_place_error,
                                                                               "this device has no camera");
}

rt::Task<ServiceResult> NoNotificationReplies::reply(std::string, std::string) {
  co_return ServiceResult(boost::system::in_place_error, "this device cannot reply to notifications");
}

rt::Task<ServiceResult> NoNotificationReplies::dismiss(std::string) { co_return ServiceResult{}; }

// The one inbox fills four slots through its different interfaces, so the caller's own pointer
// sees everything delivered to them. It is copied into each slot rather than moved, as a move
// would leave the later slots empty.
PlatformServices PlatformServices::create(std::shared_ptr<pairing::PairingPrompt> prompt,
                                          std::shared_ptr<MemoryInbox> inbox, std::uint64_t max_transfer_bytes) {
  PlatformServices s;
  s.pairing_prompt = std::move(prompt);
  s.clipboard_sink = inbox;
  s.link_opener = inbox;
  s.continue_sink = inbox;
  s.transfer_approver = std::make_shared<SizeLimitApprover>(max_transfer_bytes);
  s.print_backend = std::make_shared<NoPrintBackend>();
  s.consent_prompt = std::make_shared<NoConsentPrompt>();
  s.notification_sink = inbox;
  s.input_injector = std::make_shared<NoInputInjector>();
  s.camera = std::make_shared<NoCamera>();
  s.cert_locator = std::make_shared<NoCertificates>();
  s.find_device = std::make_shared<NoDeviceFinder>();
  s.notification_reply = std::make_shared<NoNotificationReplies>();
  s.screen_locker = std::make_shared<platform::NoScreenLocker>();
  return s;
}

}  // namespace vhb::feature
