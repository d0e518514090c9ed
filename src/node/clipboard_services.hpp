#pragma once
// What the clipboard, link, continue and Ra Ruda features ask of the
// clipboard subsystem when something arrives from another device: its checks,
// its rich-text sanitiser, its link check and its history. The subsystem
// provides the real ones; until then these features answer not_supported.
#include <boost/system/result.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipboard_content.hpp"
#include "clipboard/clipboard_item.hpp"
#include "clipboard/continue_context.hpp"
#include "identity/device_id.hpp"
#include "identity/device_info.hpp"

namespace vhb::node {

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

// Received clipboard items, newest first. Skips sensitive items and records
// nothing while the user has turned the history off.
class ClipboardHistory {
 public:
  virtual ~ClipboardHistory() = default;
  virtual void record(const clipboard::ClipboardItem& item, const identity::DeviceId& from) = 0;
};

}  // namespace vhb::node
