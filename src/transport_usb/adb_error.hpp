#pragma once
// AdbError: why an adb operation failed, in words that tell the user what to
// do; and its conversion into the transport error at the transport's edge.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/transport_error.hpp"

namespace vhb::transport_usb {

// Where adb comes from, named in the not-found text.
inline constexpr std::string_view kPlatformToolsPage = "https://developer.android.com/tools/releases/platform-tools";
// The variable that names the adb executable.
inline constexpr const char* kAdbVariable = "VHB_ADB";
// The limit of every adb command, and what its time-out converts to.
inline constexpr std::chrono::seconds ADB_COMMAND_TIMEOUT{15};

class AdbError {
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

  AdbError() = default;
  static AdbError not_found() { return {Kind::NotFound, {}, {}}; }
  static AdbError spawn(std::string text) { return {Kind::Spawn, std::move(text), {}}; }
  static AdbError timeout(std::string label) { return {Kind::Timeout, std::move(label), {}}; }
  // The serial is empty when the failing command named no device.
  static AdbError not_connected(std::string serial) { return {Kind::NotConnected, std::move(serial), {}}; }
  static AdbError unauthorized(std::string serial) { return {Kind::Unauthorized, std::move(serial), {}}; }
  static AdbError offline(std::string serial) { return {Kind::Offline, std::move(serial), {}}; }
  static AdbError no_permission(std::string serial) { return {Kind::NoPermission, std::move(serial), {}}; }
  static AdbError command_failed(std::string command, std::string detail) {
    return {Kind::CommandFailed, std::move(command), std::move(detail)};
  }
  static AdbError unexpected_output(std::string text) { return {Kind::UnexpectedOutput, std::move(text), {}}; }

  Kind kind() const { return kind_; }
  // The serial, the spawn or output text, the time-out's label, or the command text.
  const std::string& text() const { return text_; }
  // The detail of CommandFailed.
  const std::string& detail() const { return detail_; }
  std::string display() const;

  bool operator==(const AdbError&) const = default;

 private:
  AdbError(Kind kind, std::string text, std::string detail)
      : kind_(kind), text_(std::move(text)), detail_(std::move(detail)) {}
  Kind kind_ = Kind::NotFound;
  std::string text_;
  std::string detail_;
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

template <>
struct fmt::formatter<vhb::transport_usb::AdbError> : fmt::formatter<std::string_view> {
  auto format(const vhb::transport_usb::AdbError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
