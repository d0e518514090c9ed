/*
 * Forwards each call to a free function of the clipboard or url code and fits its arguments and
 * result to the ClipboardChecks interface. The class has no fields, so overlapping calls share
 * nothing at this layer.
 */
#include "clipboard/clipboard_rules.hpp"
#include "clipboard/continue_checks.hpp"
#include "clipboard/html_sanitizer.hpp"
#include "feature/clipboard_services.hpp"
#include "url/link_check.hpp"

namespace vhb::feature {

std::optional<std::string> ClipboardSubsystemChecks::validate_clipboard_content(
    const clipboard::ClipboardContent& content) const {
  return clipboard::validate_clipboard_content(content);
}

clipboard::ClipboardContent ClipboardSubsystemChecks::sanitize_clipboard_content(
    clipboard::ClipboardContent content) const {
  // The content came in by value and is moved on, so the caller's own object changes only if it
  // was moved in.
  return clipboard::sanitize_received_clipboard(std::move(content));
}

boost::system::result<std::string, std::string> ClipboardSubsystemChecks::check_link_url(std::string_view url) const {
  using Checked = boost::system::result<std::string, std::string>;
  auto checked = url::check_link_url(url);
  if (!checked) return Checked(boost::system::in_place_error, checked.error().display());
  // Value and error are both std::string, so the in_place tags are what say which side is meant.
  return Checked(boost::system::in_place_value, std::move(*checked));
}

void ClipboardSubsystemChecks::clean_continue_context(clipboard::ContinueContext& context) const {
  clipboard::clean_continue_title(context);
}

std::optional<std::string> ClipboardSubsystemChecks::validate_continue_context(
    const clipboard::ContinueContext& context, const identity::DeviceInfo& peer) const {
  // Of the peer, only its device id takes part in the check.
  return clipboard::validate_continue_context(context, peer.device_id);
}

}  // namespace vhb::feature
