#pragma once
// adb's device lists: one line per device (serial, state word, properties
// written key:value), the states the USB transport reasons about, and the
// frames of "adb track-devices" (four hex digits of length, then a list).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transport_usb/adb_error.hpp"

namespace vhb::transport_usb {

class DeviceState {
 public:
  enum class Kind : std::uint8_t {
    Device,
    Unauthorized,
    Offline,
    Bootloader,
    NoPermissions,
    Authorizing,
    Connecting,
    Other
  };

  DeviceState() = default;
  DeviceState(Kind kind) : kind_(kind) {}  // NOLINT: a state without a word is its kind
  static DeviceState other(std::string word) {
    DeviceState s(Kind::Other);
    s.word_ = std::move(word);
    return s;
  }
  // One state word, matched exactly; a word outside the table is Other.
  static DeviceState parse(std::string_view word);

  Kind kind() const { return kind_; }
  // The word of Other.
  const std::string& word() const { return word_; }
  // The variant's name; Other as Other("word") with the diagnostic escapes.
  std::string display() const;

  // Kinds differ, or both are Other with different words.
  bool operator==(const DeviceState&) const = default;

 private:
  Kind kind_ = Kind::Other;
  std::string word_;
};

struct AdbDevice {
  std::string serial;
  DeviceState state;
  std::optional<std::string> model;  // "_" shown as " "
  std::optional<std::string> usb;
  bool operator==(const AdbDevice&) const = default;
};

// None, or Some("text") with the diagnostic escapes: the form log records use.
std::string optional_text_display(const std::optional<std::string>& text);

// One record per readable line, in line order; heading, empty, "*" and
// one-word lines are skipped. Never fails.
std::vector<AdbDevice> parse_device_list(std::string_view text);

struct TrackFrameNeedMore {};
struct TrackFrame {
  std::string payload;   // invalid UTF-8 replaced
  std::size_t consumed;  // header included
};
using TrackFrameResult = std::variant<TrackFrameNeedMore, TrackFrame, AdbError>;

// Takes one frame off the front of what "track-devices" wrote so far.
TrackFrameResult parse_track_frame(std::span<const std::uint8_t> buffer);

}  // namespace vhb::transport_usb
