#pragma once
// Whatever the node cannot do by itself on every machine (asking the user,
// showing or applying what another device sent, printing, the camera, input,
// finding or locking the device) it reaches through PlatformServices: fourteen
// replaceable providers, one per concern. Copies of the record share the
// providers. Providers are called from any task, several at a time, and must
// cope with that.
#include <boost/system/result.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clipboard_content.hpp"
#include "clipboard/clipboard_item.hpp"
#include "clipboard/clipboard_sink.hpp"
#include "clipboard/continue_context.hpp"
#include "feature/camera_params.hpp"
#include "feature/captured_frame.hpp"
#include "feature/device_finder.hpp"
#include "feature/input_event.hpp"
#include "feature/location.hpp"
#include "feature/notification.hpp"
#include "identity/device_id.hpp"
#include "identity/device_info.hpp"
#include "pairing/pairing_prompt.hpp"
#include "platform/screen_lock.hpp"
#include "print/print_backend.hpp"
#include "protocol/capability.hpp"
#include "rt/cancellation.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "transfer/transfer_manifest.hpp"
#include "url/link_opener.hpp"

namespace vhb::feature {

// Done, or a text for people saying why not. ("sender" below is the trusted
// device the item came from.)
using ServiceResult = boost::system::result<void, std::string>;

// Slot 1.
using ClipboardSink = clipboard::ClipboardSink;

// Slot 2.
using LinkOpener = url::LinkOpener;

// Slot 3.
class ContinueSink {
 public:
  virtual ~ContinueSink() = default;
  virtual rt::Task<ServiceResult> deliver(identity::DeviceInfo sender, clipboard::ContinueContext context) = 0;
};

// Slot 4: asked about every offered transfer before it is accepted; an error
// is the refusal text.
class TransferApprover {
 public:
  virtual ~TransferApprover() = default;
  virtual rt::Task<ServiceResult> approve(identity::DeviceInfo sender, transfer::SharedManifest manifest) = 0;
};

// Slot 5.
using PrintBackend = print::PrintBackend;

// Slot 6: grants set to "ask". True when the user allows.
class ConsentPrompt {
 public:
  virtual ~ConsentPrompt() = default;
  // Whether someone is there to answer at this moment. Where nobody is, a
  // stream under grant ask is refused at once rather than left waiting for
  // an answer that cannot come.
  virtual bool can_ask() const { return true; }
  virtual rt::Task<bool> ask(identity::DeviceInfo peer, protocol::Capability capability) = 0;
  virtual rt::Task<bool> ask_with_detail(identity::DeviceInfo peer, protocol::Capability capability,
                                         std::string detail) = 0;
};

// How long a stream under grant ask waits for the user's answer.
inline constexpr std::chrono::seconds kGrantConsentLimit{60};
// What the peer is told when the user says no.
inline constexpr std::string_view kDeclinedByUserText = "declined by the user";

// The user's answer within `limit`. Past it, or once `cancel` fires, the
// question is abandoned, which withdraws the prompt, and counts as a no.
// A `detail` says what exactly is asked for.
rt::Task<bool> ask_within(ConsentPrompt& prompt, identity::DeviceInfo peer, protocol::Capability capability,
                          rt::Duration limit, rt::CancellationToken cancel,
                          std::optional<std::string> detail = std::nullopt);

// Slot 7: mirrored notifications of another device.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  virtual rt::Task<ServiceResult> show(identity::DeviceInfo sender, Notification notification) = 0;
  // The sender withdrew the notification with this key.
  virtual rt::Task<ServiceResult> dismiss(identity::DeviceInfo sender, std::string key) = 0;
};

// Slot 8.
class InputInjector {
 public:
  virtual ~InputInjector() = default;
  virtual bool available() const = 0;
  virtual rt::Task<ServiceResult> inject(std::vector<InputEvent> events) = 0;
  // The remote-input stream ended: release whatever is still held down.
  virtual rt::Task<ServiceResult> finish() = 0;
};

// A running capture; dropping it stops the camera.
class CameraCapture {
 public:
  virtual ~CameraCapture() = default;
  // The next frame, or none once the capture has ended.
  virtual rt::Task<std::optional<CapturedFrame>> next_frame() = 0;
};

// Slot 9.
class CameraSource {
 public:
  virtual ~CameraSource() = default;
  virtual bool available() const = 0;
  virtual rt::Task<boost::system::result<std::unique_ptr<CameraCapture>, std::string>> start(CameraParams params) = 0;
};

// Slot 10.
class CertificateLocator {
 public:
  virtual ~CertificateLocator() = default;
  // The folder holding this computer's certificate sets, if any.
  virtual std::optional<std::filesystem::path> npki_folder() const = 0;
};

// Slot 11: DeviceFinder (feature/device_finder.hpp).

// Slot 12: acts on this device's own notifications when another device answers them.
class NotificationReplier {
 public:
  virtual ~NotificationReplier() = default;
  virtual rt::Task<ServiceResult> reply(std::string key, std::string text) = 0;
  virtual rt::Task<ServiceResult> dismiss(std::string key) = 0;
};

// Received items kept in memory: the default of slots 1, 2, 3 and 7. Each list
// keeps the newest kInboxListLimit entries.
class MemoryInbox final : public ClipboardSink, public LinkOpener, public ContinueSink, public NotificationSink {
 public:
  static constexpr std::size_t kInboxListLimit = 1000;

  struct ClipboardEntry {
    identity::DeviceId sender;
    clipboard::ClipboardContent content;
    bool sensitive = false;
    bool operator==(const ClipboardEntry&) const = default;
  };
  struct LinkEntry {
    identity::DeviceId sender;
    std::string url;
    std::optional<std::string> title;
    bool operator==(const LinkEntry&) const = default;
  };
  struct ContinueEntry {
    identity::DeviceId sender;
    clipboard::ContinueContext context;
    bool operator==(const ContinueEntry&) const = default;
  };
  struct NotificationEntry {
    identity::DeviceId sender;
    Notification notification;
    bool operator==(const NotificationEntry&) const = default;
  };

  rt::Task<ServiceResult> deliver(identity::DeviceInfo sender, clipboard::ClipboardItem item) override;
  rt::Task<ServiceResult> open(identity::DeviceInfo sender, std::string url, std::optional<std::string> title) override;
  rt::Task<ServiceResult> deliver(identity::DeviceInfo sender, clipboard::ContinueContext context) override;
  rt::Task<ServiceResult> show(identity::DeviceInfo sender, Notification notification) override;
  rt::Task<ServiceResult> dismiss(identity::DeviceInfo sender, std::string key) override;

  // Copies, oldest first.
  std::vector<ClipboardEntry> clipboard_items() const;
  std::vector<LinkEntry> links() const;
  std::vector<ContinueEntry> continue_contexts() const;
  std::vector<NotificationEntry> notifications() const;

 private:
  template <class T>
  // The features deliver on the network thread and the lists are read there
  // too: no lock.
  struct List {
    std::vector<T> entries;
    void push(T entry);
    std::vector<T> copy() const;
  };

  List<ClipboardEntry> clipboard_;
  List<LinkEntry> links_;
  List<ContinueEntry> continues_;
  List<NotificationEntry> notifications_;
};

// The defaults of the other slots.

// Refuses "transfer of <total> bytes exceeds the limit" above the limit; a
// total equal to it is accepted.
class SizeLimitApprover final : public TransferApprover {
 public:
  explicit SizeLimitApprover(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}
  rt::Task<ServiceResult> approve(identity::DeviceInfo sender, transfer::SharedManifest manifest) override;
  std::uint64_t max_bytes() const { return max_bytes_; }

 private:
  std::uint64_t max_bytes_;
};

using NoPrintBackend = print::UnavailablePrintBackend;

// Answers no, with or without a detail; nobody is there to ask.
class NoConsentPrompt final : public ConsentPrompt {
 public:
  bool can_ask() const override { return false; }
  rt::Task<bool> ask(identity::DeviceInfo peer, protocol::Capability capability) override;
  rt::Task<bool> ask_with_detail(identity::DeviceInfo peer, protocol::Capability capability,
                                 std::string detail) override;
};

// Injecting fails with "remote input is not supported on this device".
class NoInputInjector final : public InputInjector {
 public:
  bool available() const override { return false; }
  rt::Task<ServiceResult> inject(std::vector<InputEvent> events) override;
  rt::Task<ServiceResult> finish() override;
};

// Starting fails with "this device has no camera".
class NoCamera final : public CameraSource {
 public:
  bool available() const override { return false; }
  rt::Task<boost::system::result<std::unique_ptr<CameraCapture>, std::string>> start(CameraParams params) override;
};

class NoCertificates final : public CertificateLocator {
 public:
  std::optional<std::filesystem::path> npki_folder() const override { return std::nullopt; }
};

// Replying fails with "this device cannot reply to notifications"; dismissing does nothing.
class NoNotificationReplies final : public NotificationReplier {
 public:
  rt::Task<ServiceResult> reply(std::string key, std::string text) override;
  rt::Task<ServiceResult> dismiss(std::string key) override;
};

struct PlatformServices {
  std::shared_ptr<pairing::PairingPrompt> pairing_prompt;   // 0
  std::shared_ptr<ClipboardSink> clipboard_sink;            // 1
  std::shared_ptr<LinkOpener> link_opener;                  // 2
  std::shared_ptr<ContinueSink> continue_sink;              // 3
  std::shared_ptr<TransferApprover> transfer_approver;      // 4
  std::shared_ptr<PrintBackend> print_backend;              // 5
  std::shared_ptr<ConsentPrompt> consent_prompt;            // 6
  std::shared_ptr<NotificationSink> notification_sink;      // 7
  std::shared_ptr<InputInjector> input_injector;            // 8
  std::shared_ptr<CameraSource> camera;                     // 9
  std::shared_ptr<CertificateLocator> cert_locator;         // 10
  std::shared_ptr<DeviceFinder> find_device;                // 11
  std::shared_ptr<NotificationReplier> notification_reply;  // 12
  std::shared_ptr<platform::ScreenLocker> screen_locker;    // 13

  // Every slot filled: the prompt given, the inbox in slots 1, 2, 3 and 7,
  // the size-limit approver, and the "not on this device" providers.
  static PlatformServices create(std::shared_ptr<pairing::PairingPrompt> prompt, std::shared_ptr<MemoryInbox> inbox,
                                 std::uint64_t max_transfer_bytes);
};

}  // namespace vhb::feature
