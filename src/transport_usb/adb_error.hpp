#pragma once
// AdbError: why an adb operation failed, in words that tell the user what to
// do; and its conversion into the transport error at the transport's edge.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/shape.hpp"
#include "transport/transport_error.hpp"

namespace vhb::transport_usb {

// Where adb comes from, named in the not-found text.
inline constexpr std::string_view kPlatformToolsPage = "https://developer.android.com/tools/releases/platform-tools";
// The variable that names the adb executable.
inline constexpr const char* kAdbVariable = "VHB_ADB";
// The limit of every adb command, and what its time-out converts to.
inline constexpr std::chrono::seconds kAdbCommandTimeout{15};

class AdbError : public error::Shape<AdbError> {
 public:
  enum class Kind : std::uint8_t {
    NotFound,
    Spawn,
    Timeout,
    NotConnected,
    Unauthorized,
    Offline,
    NoPermission,
    CommandFailed,
    UnexpectedOutput,
  };
  // The serial in a device's texts is empty when the failing command named no device.
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::Spawn, "could not run adb: {}"},
      {Kind::NotFound,
       "adb was not found. Install Android SDK Platform-Tools ({}), add it to PATH or set {} to the adb executable"},
      {Kind::Timeout, "adb did not answer in time ({})"},  // the command's label
      {Kind::NotConnected,
       "USB device {} is not connected. Plug the phone in with a data cable and enable USB debugging (Settings > "
       "Developer options)"},
      {Kind::Unauthorized,
       "USB device {} has not authorised this computer. Unlock the phone and tap \"Allow\" on the \"Allow USB "
       "debugging?\" prompt"},
      {Kind::Offline, "USB device {} is offline. Re-plug the cable or toggle USB debugging off and on"},
      {Kind::NoPermission,
       "no permission to access USB device {}. On Linux add a udev rule for the phone (or add yourself to the "
       "plugdev group); on Windows install the OEM USB driver"},
      {Kind::CommandFailed, "adb {} failed: {}"},  // the command, the detail
      {Kind::UnexpectedOutput, "unexpected adb output: {}"},
  };

  static AdbError not_found();
  static AdbError spawn(std::string_view text);
  static AdbError timeout(std::string_view label);
  static AdbError not_connected(std::string_view serial);
  static AdbError unauthorized(std::string_view serial);
  static AdbError offline(std::string_view serial);
  static AdbError no_permission(std::string_view serial);
  static AdbError command_failed(std::string_view command, std::string_view detail);
  static AdbError unexpected_output(std::string_view text);
};

template <class T>
using AdbResult = boost::system::result<T, AdbError>;

// Timeout becomes TimedOut of 15 s; a device that is gone or offline Closed;
// one that refuses us Refused; the rest Other; each with the adb text.
transport::TransportError adb_error_to_transport_error(AdbError error);

// adb's failure text read for the device problem it names (the serial given
// to the command, not a name inside the text), else CommandFailed with the
// text's first line ("no output" when there is none).
AdbError classify_adb_failure(const std::optional<std::string>& serial, std::string_view command,
                              std::string_view output);

}  // namespace vhb::transport_usb
