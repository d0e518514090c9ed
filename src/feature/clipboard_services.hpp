#pragma once
// What the clipboard, link, continue and Ra Ruda features ask of the
// clipboard subsystem when something arrives from another device: its checks,
// its rich-text sanitiser and its link check. Without them these features
// answer not_supported.
#include <boost/system/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipboard_content.hpp"
#include "clipboard/clipboard_item.hpp"
#include "clipboard/continue_context.hpp"
#include "identity/device_id.hpp"
#include "identity/device_info.hpp"

namespace vhb::feature {

// Pure checks: called from the network thread and from worker threads (the
// Ra Ruda store applies the link check while it writes its index), several
// at a time.
class ClipboardChecks {
 public:
  virtual ~ClipboardChecks() = default;
  // Nothing, or why the content cannot be applied (size limits, empty rich
  // text, the link check).
  virtual std::optional<std::string> validate_clipboard_content(const clipboard::ClipboardContent& content) const = 0;
  // Rich text with its markup made safe and rebuilt; other kinds unchanged.
  virtual clipboard::ClipboardContent sanitize_clipboard_content(clipboard::ClipboardContent content) const = 0;
  // The link in its normalised form, or the refusal's text.
  virtual boost::system::result<std::string, std::string> check_link_url(std::string_view url) const = 0;
  // Cleans the context's text fields in place.
  virtual void clean_continue_context(clipboard::ContinueContext& context) const = 0;
  // Nothing, or why the context cannot be continued here (it must come from
  // the device that sent it, among other rules).
  virtual std::optional<std::string> validate_continue_context(const clipboard::ContinueContext& context,
                                                               const identity::DeviceInfo& peer) const = 0;
};

// The clipboard subsystem's own rules, which node start-up installs.
class ClipboardSubsystemChecks final : public ClipboardChecks {
 public:
  std::optional<std::string> validate_clipboard_content(const clipboard::ClipboardContent& content) const override;
  clipboard::ClipboardContent sanitize_clipboard_content(clipboard::ClipboardContent content) const override;
  boost::system::result<std::string, std::string> check_link_url(std::string_view url) const override;
  void clean_continue_context(clipboard::ContinueContext& context) const override;
  std::optional<std::string> validate_continue_context(const clipboard::ContinueContext& context,
                                                       const identity::DeviceInfo& peer) const override;
};

}  // namespace vhb::feature
