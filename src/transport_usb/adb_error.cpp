#include "transport_usb/adb_error.hpp"

#include "transport_usb/adb_text.hpp"

namespace vhb::transport_usb {

std::string AdbError::display() const {
  switch (kind_) {
    case Kind::NotFound:
      return fmt::format(
          "adb was not found. Install Android SDK Platform-Tools ({}), add it to PATH or set {} to the adb executable",
          kPlatformToolsPage, kAdbVariable);
    case Kind::Spawn: return "could not run adb: " + text_;
    case Kind::Timeout: return "adb did not answer in time (" + text_ + ")";
    case Kind::NotConnected:
      return fmt::format(
          "USB device {} is not connected. Plug the phone in with a data cable and enable USB debugging (Settings > "
          "Developer options)",
          text_);
    case Kind::Unauthorized:
      return fmt::format(
          "USB device {} has not authorised this computer. Unlock the phone and tap \"Allow\" on the \"Allow USB "
          "debugging?\" prompt",
          text_);
    case Kind::Offline:
      return fmt::format("USB device {} is offline. Re-plug the cable or toggle USB debugging off and on", text_);
    case Kind::NoPermission:
      return fmt::format(
          "no permission to access USB device {}. On Linux add a udev rule for the phone (or add yourself to the "
          "plugdev group); on Windows install the OEM USB driver",
          text_);
    case Kind::CommandFailed: return fmt::format("adb {} failed: {}", text_, detail_);
    case Kind::UnexpectedOutput: return "unexpected adb output: " + text_;
  }
  return text_;
}

transport::TransportError adb_error_to_transport_error(AdbError error) {
  using K = AdbError::Kind;
  switch (error.kind()) {
    case K::Timeout: return transport::TransportError::timed_out(ADB_COMMAND_TIMEOUT);
    case K::NotConnected:
    case K::Offline: return transport::TransportError::closed(error.display());
    case K::Unauthorized:
    case K::NoPermission: return transport::TransportError::refused(error.display());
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
  std::string s = serial.value_or("");
  const auto has = [&](std::string_view word) { return l.find(word) != std::string::npos; };
  if (has("unauthorized")) return AdbError::unauthorized(std::move(s));
  if (has("no permissions") || has("insufficient permissions")) return AdbError::no_permission(std::move(s));
  if (has("offline")) return AdbError::offline(std::move(s));
  if ((has("device") && has("not found")) || has("no devices/emulators found")) {
    return AdbError::not_connected(std::move(s));
  }
  std::string_view first = t.substr(0, t.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return AdbError::command_failed(std::string(command), t.empty() ? std::string("no output") : std::string(first));
}

}  // namespace vhb::transport_usb
