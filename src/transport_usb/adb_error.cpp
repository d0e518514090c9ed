/*
 * Builds the adb errors and translates them in both directions: from adb's own failure text into a
 * kind, and from a kind into the transport's error. classify_adb_failure searches a lower-cased
 * copy of the output for known phrases and falls back to CommandFailed. The factories pass their
 * arguments in the order of the placeholders in kTexts, so a changed text needs its factory
 * checked too.
 */
#include "transport_usb/adb_error.hpp"

#include "transport_usb/adb_text.hpp"

namespace vhb::transport_usb {

AdbError AdbError::not_found() { return make<Kind::NotFound>(kPlatformToolsPage, kAdbVariable); }
AdbError AdbError::spawn(std::string_view text) { return make<Kind::Spawn>(text); }
AdbError AdbError::timeout(std::string_view label) { return make<Kind::Timeout>(label); }
AdbError AdbError::not_connected(std::string_view serial) { return make<Kind::NotConnected>(serial); }
AdbError AdbError::unauthorized(std::string_view serial) { return make<Kind::Unauthorized>(serial); }
AdbError AdbError::offline(std::string_view serial) { return make<Kind::Offline>(serial); }
AdbError AdbError::no_permission(std::string_view serial) { return make<Kind::NoPermission>(serial); }
AdbError AdbError::unexpected_output(std::string_view text) { return make<Kind::UnexpectedOutput>(text); }

AdbError AdbError::command_failed(std::string_view command, std::string_view detail) {
  return make<Kind::CommandFailed>(command, detail);
}

transport::TransportError adb_error_to_transport_error(AdbError error) {
  using K = AdbError::Kind;
  switch (error.kind()) {
    // Carries the fixed 15 s limit; the command's label in the adb error is not passed on.
    case K::Timeout: return transport::TransportError::timed_out(kAdbCommandTimeout);
    case K::NotConnected:
    case K::Offline: return transport::TransportError::closed(error.display());
    case K::Unauthorized:
    case K::NoPermission: return transport::TransportError::refused(error.display());
    // Listed one by one instead of a default, so a compiler that checks enum switches can point
    // out a newly added kind.
    case K::NotFound:
    case K::Spawn:
    case K::CommandFailed:
    case K::UnexpectedOutput: break;
  }
  return transport::TransportError::other(error.display());
}

AdbError classify_adb_failure(const std::optional<std::string>& serial, std::string_view command,
                              std::string_view output) {
  const std::string_view t = trim_end_white_space(trim_start_white_space(output));
  const std::string l = ascii_lowercase(t);
  const std::string s = serial.value_or("");
  const auto has = [&](std::string_view word) { return l.find(word) != std::string::npos; };
  // The order decides when a text names several problems: one with both "unauthorized" and
  // "offline" is Unauthorized.
  if (has("unauthorized")) return AdbError::unauthorized(s);
  if (has("no permissions") || has("insufficient permissions")) return AdbError::no_permission(s);
  if (has("offline")) return AdbError::offline(s);
  // "device" alone appears in many messages, so it counts only together with "not found", as in
  // "device 'X' not found".
  if ((has("device") && has("not found")) || has("no devices/emulators found")) {
    return AdbError::not_connected(s);
  }
  // Taken from the trimmed text in its original case: "Error: closed\r\nmore" gives "Error:
  // closed".
  std::string_view first = t.substr(0, t.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return AdbError::command_failed(command, t.empty() ? std::string_view("no output") : first);
}

}  // namespace vhb::transport_usb
