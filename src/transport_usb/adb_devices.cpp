/*
 * Turns what adb prints about devices into records. parse_device_list cuts the text into lines and
 * each line into words: the first word is the serial, the next gives the state through
 * DeviceState, and the rest are searched for key:value properties. parse_track_frame works one
 * level lower, cutting a length-prefixed payload off the front of a byte buffer; that payload is
 * then text for parse_device_list. None of these functions keeps state between calls, so a caller
 * with an incomplete frame keeps its bytes and asks again with more.
 */
#include "transport_usb/adb_devices.hpp"

#include <array>

#include "codec/text.hpp"
#include "transport_usb/adb_text.hpp"

namespace vhb::transport_usb {

DeviceState DeviceState::parse(std::string_view word) {
  if (word == "device") return Kind::Device;
  if (word == "unauthorized") return Kind::Unauthorized;
  if (word == "offline") return Kind::Offline;
  static constexpr std::array<std::string_view, 5> kBootloader = {"bootloader", "recovery", "sideload", "fastbootd",
                                                                  "rescue"};
  for (auto b : kBootloader) {
    if (word == b) return Kind::Bootloader;
  }
  // A line split at white space yields only "no" as its state word, while the prefix test accepts
  // the phrase passed whole.
  if (word == "no" || word.starts_with("no permissions")) return Kind::NoPermissions;
  if (word == "authorizing") return Kind::Authorizing;
  if (word == "connecting") return Kind::Connecting;
  return other(std::string(word));
}

std::string DeviceState::display() const {
  switch (kind_) {
    case Kind::Device: return "Device";
    case Kind::Unauthorized: return "Unauthorized";
    case Kind::Offline: return "Offline";
    case Kind::Bootloader: return "Bootloader";
    case Kind::NoPermissions: return "NoPermissions";
    case Kind::Authorizing: return "Authorizing";
    case Kind::Connecting: return "Connecting";
    case Kind::Other: break;
  }
  return "Other(" + codec::debug_quoted(word_) + ")";
}

std::string optional_text_display(const std::optional<std::string>& text) {
  return text ? "Some(" + codec::debug_quoted(*text) + ")" : std::string("None");
}

namespace {

// The properties of a "no permissions" line: the explanation in words and
// its bracketed link skipped, the key:value words after it kept.
std::vector<std::string_view> no_permissions_properties(std::span<const std::string_view> rest) {
  // In "no permissions (see rules) [link] usb:1-2" the first loop stops at the word ending in "]"
  // or at the first word with a colon. The second loop then drops the link and keeps "usb:1-2".
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < rest.size() && !rest[i].ends_with(']') && rest[i].find(':') == std::string_view::npos) ++i;
  for (; i < rest.size(); ++i) {
    if (rest[i].find(':') != std::string_view::npos && !rest[i].starts_with("[http")) out.push_back(rest[i]);
  }
  return out;
}

std::optional<std::string> property(std::span<const std::string_view> properties, std::string_view key) {
  for (auto p : properties) {
    // The key carries its own colon, so "usb:1-2" gives "1-2". The first match wins.
    if (p.starts_with(key)) return std::string(p.substr(key.size()));
  }
  return std::nullopt;
}

}  // namespace

std::vector<AdbDevice> parse_device_list(std::string_view text) {
  std::vector<AdbDevice> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still read; the rest then becomes empty, which ends the
    // loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = trim_end_white_space(line);
    if (line.empty() || line.starts_with("List of devices") || line.starts_with('*')) continue;
    const auto words = split_white_space(line);
    if (words.size() < 2) continue;
    AdbDevice device;
    device.serial = std::string(words[0]);
    // The check above leaves at least one word here, so rest[0] exists and rest.begin() + 1 is at
    // most the end.
    const std::span<const std::string_view> rest(words.begin() + 1, words.end());
    std::vector<std::string_view> properties;
    if (rest.size() >= 2 && rest[0] == "no" && rest[1] == "permissions") {
      device.state = DeviceState::Kind::NoPermissions;
      properties = no_permissions_properties(rest);
    } else {
      device.state = DeviceState::parse(rest[0]);
      properties.assign(rest.begin() + 1, rest.end());
    }
    device.model = property(properties, "model:");
    if (device.model) {
      for (auto& c : *device.model) {
        if (c == '_') c = ' ';
      }
    }
    device.usb = property(properties, "usb:");
    out.push_back(std::move(device));
  }
  return out;
}

TrackFrameResult parse_track_frame(std::span<const std::uint8_t> buffer) {
  constexpr std::size_t kHeader = 4;
  if (buffer.size() < kHeader) return TrackFrameNeedMore{};
  const std::string_view header = codec::as_text(buffer.first(kHeader));
  // Checked before the header is quoted in an error text; bytes that are not UTF-8 get the plain
  // message instead.
  if (!codec::is_valid_utf8(header)) return AdbError::unexpected_output("frame length");
  // Four hex digits, one leading "+" allowed (as a number reader takes it).
  std::string_view digits = header;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::size_t n = 0;
  bool ok = !digits.empty();
  for (const char c : digits) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) {
      ok = false;
      break;
    }
    // "001f" gives 31. Four digits reach at most 65535, so the sum cannot overflow.
    n = n * 16 + static_cast<std::size_t>(v);
  }
  if (!ok) return AdbError::unexpected_output("frame length " + codec::debug_quoted(header));
  // Nothing is consumed until the whole payload is there. "0000" is a complete frame with an empty
  // payload, which means an empty device list.
  if (buffer.size() < kHeader + n) return TrackFrameNeedMore{};
  // The consumed count is in raw buffer bytes, since replacing invalid UTF-8 can change the
  // payload's length.
  return TrackFrame{codec::utf8_lossy(codec::as_text(buffer.subspan(kHeader, n))), kHeader + n};
}

}  // namespace vhb::transport_usb
