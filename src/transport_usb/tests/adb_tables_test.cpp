/*
 * Checks the pure functions that turn adb's text and results into values, using fixed inputs and
 * no process, socket or event loop. Output of a failed command is classified into an AdbError,
 * device listings and track frames are parsed into serials and states, and a state that isn't
 * ready becomes an AdbError as well. Those errors are then converted to the transport errors that
 * callers see, so several tables pin both the adb kind and the transport kind. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "transport_usb/adb_client.hpp"
#include "transport_usb/adb_devices.hpp"
#include "transport_usb/adb_error.hpp"
#include "transport_usb/usb_provider.hpp"

namespace vhb::transport_usb {
namespace {

using K = AdbError::Kind;

// The rows fix the order and form of matching: "UNAUTHORIZED and offline" shows that case is
// ignored and that unauthorized wins over offline, and "device 'other' not found" still reports
// S1, the serial passed in, rather than the one in the text.
TEST(ClassifyAdbFailure, FirstMatchingWordDecidesAndTheGivenSerialIsKept) {
  struct Case {
    std::optional<std::string> serial;
    std::string output;
    K kind;
    // Left empty when a row checks only the kind.
    std::string display;
  };
  // With no serial the text has an empty name, hence the two spaces in "USB device  is offline".
  // Output without a known word gives CommandFailed with its first line, the carriage return
  // dropped; output of blanks alone counts as "no output".
  const std::vector<Case> cases = {
      {"S1", "error: device unauthorized.\nplease check", K::Unauthorized,
       "USB device S1 has not authorised this computer. Unlock the phone and tap \"Allow\" on the \"Allow USB "
       "debugging?\" prompt"},
      {"S1", "UNAUTHORIZED and offline", K::Unauthorized, ""},
      {"S1", "no permissions (user in plugdev group)", K::NoPermission, ""},
      {"S1", "insufficient permissions for device", K::NoPermission, ""},
      {std::nullopt, "  error: device offline", K::Offline,
       "USB device  is offline. Re-plug the cable or toggle USB debugging off and on"},
      {"S1", "error: device 'other' not found", K::NotConnected,
       "USB device S1 is not connected. Plug the phone in with a data cable and enable USB debugging (Settings > "
       "Developer options)"},
      {"S1", "not found: device", K::NotConnected, ""},
      {"S1", "error: no devices/emulators found", K::NotConnected, ""},
      {"S1", "first line\r\nsecond line", K::CommandFailed, "adb -s S1 forward tcp:0 failed: first line"},
      {"S1", "  \n ", K::CommandFailed, "adb -s S1 forward tcp:0 failed: no output"},
  };
  for (const auto& c : cases) {
    // The command text is the same for each row and shows up only in the CommandFailed displays.
    const auto e = classify_adb_failure(c.serial, "-s S1 forward tcp:0", c.output);
    EXPECT_EQ(e.kind(), c.kind) << c.output;
    if (!c.display.empty()) {
      EXPECT_EQ(e.display(), c.display) << c.output;
    }
  }
}

// Leaves `ending` at its default, which the outcome function takes as a normal exit; the timeout
// case below overwrites it.
platform::ProcessResult exited(int code, std::string out, std::string err) {
  platform::ProcessResult r;
  r.exit_code = code;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

TEST(AdbCommandOutcome, SuccessNeedsExitZeroAndNoErrorWordOnStandardError) {
  const std::optional<std::string> serial = "S1";
  // The error word is matched in lower case only, so "Error:" on standard error doesn't fail a run
  // that exited with 0. Standard output comes back unchanged, newline included.
  auto ok = adb_command_outcome(serial, "c", exited(0, "out\n", "Error: capital"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "out\n");
  // Leading blanks don't hide the error word, and exit code 0 doesn't outweigh it.
  auto offline = adb_command_outcome(serial, "c", exited(0, "", "  error: device offline"));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind(), K::Offline);
  // With a non-zero exit the message is also looked for on standard output, here with standard
  // error empty.
  auto listed = adb_command_outcome(std::nullopt, "c", exited(1, "no devices/emulators found", ""));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), K::NotConnected);
  auto silent = adb_command_outcome(serial, "-s S1 devices", exited(1, "", ""));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().display(), "adb -s S1 devices failed: no output");
  // An error code in place of a process result means that adb could not be launched. Only a
  // missing file becomes NotFound; other codes keep the system's message, as in the permission
  // case below.
  auto missing =
      adb_command_outcome(serial, "c", AdbRunResult(std::make_error_code(std::errc::no_such_file_or_directory)));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), K::NotFound);
  auto denied = adb_command_outcome(serial, "c", AdbRunResult(std::make_error_code(std::errc::permission_denied)));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().display(), "could not run adb: Permission denied");
  auto late = exited(-1, "", "");
  // The ending is looked at before the exit code: -1 with no output would otherwise read as a
  // failed command.
  late.ending = platform::ProcessResult::Ending::timed_out;
  auto timed = adb_command_outcome(serial, "c", late);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().display(), "adb did not answer in time (command)");
}

TEST(AdbErrorTexts, NotFoundNamesTheDownloadAndTheVariableAndConversionsFollowTheKind) {
  EXPECT_EQ(AdbError::not_found().display(),
            "adb was not found. Install Android SDK Platform-Tools "
            "(https://developer.android.com/tools/releases/platform-tools), add it to PATH or set VHB_ADB to the adb "
            "executable");
  EXPECT_EQ(AdbError::no_permission("S").display(),
            "no permission to access USB device S. On Linux add a udev rule for the phone (or add yourself to the "
            "plugdev group); on Windows install the OEM USB driver");
  EXPECT_EQ(AdbError::unexpected_output("x").display(), "unexpected adb output: x");
  using T = transport::TransportError::Kind;
  // Closed stands for a device that is gone or offline, Refused for one that needs the user to
  // grant access, and Other for trouble with adb itself.
  const std::vector<std::pair<AdbError, T>> conversions = {
      {AdbError::timeout("command"), T::TimedOut},
      {AdbError::not_connected("S"), T::Closed},
      {AdbError::offline("S"), T::Closed},
      {AdbError::unauthorized("S"), T::Refused},
      {AdbError::no_permission("S"), T::Refused},
      {AdbError::not_found(), T::Other},
      {AdbError::spawn("x"), T::Other},
      {AdbError::command_failed("c", "d"), T::Other},
      {AdbError::unexpected_output("x"), T::Other},
  };
  for (const auto& [adb, kind] : conversions) {
    const auto t = adb_error_to_transport_error(adb);
    EXPECT_EQ(t.kind(), kind) << adb.display();
    // A timeout carries a limit in place of adb's text. The other kinds must contain that text,
    // possibly with more around it, so that the advice to the user survives the conversion.
    if (kind == T::TimedOut) {
      EXPECT_EQ(t.limit(), std::chrono::seconds(15));
    } else {
      EXPECT_EQ(t.display().find(adb.display()) != std::string::npos, true) << t.display();
    }
  }
}

TEST(ParseDeviceList, ReadsEveryFormAdbPrints) {
  // Eight lines with content or blank space around them, in mixed line endings and with no newline
  // after the last. The header, the blank line, the "*" daemon notice and "lonely", which has no
  // state, are dropped, leaving four devices.
  const std::string text =
      "List of devices attached\r\n"
      "\r\n"
      "* daemon started successfully\n"
      "lonely\n"
      "R58M1\tdevice usb:1-1_2 product:p model:Pixel_7_Pro device:d transport_id:3\r\n"
      "NP01 no permissions (user in plugdev group; are your udev rules wrong?); see "
      "[http://developer.android.com/tools/device.html] usb:1-2 transport_id:4\n"
      "Z9 recovery1\n"
      "E5554\tsideload";
  const auto devices = parse_device_list(text);
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].serial, "R58M1");
  EXPECT_EQ(devices[0].state, DeviceState(DeviceState::Kind::Device));
  // Underscores turn into spaces in the model only; the one in the usb path "1-1_2" stays.
  EXPECT_EQ(devices[0].model, std::optional<std::string>("Pixel 7 Pro"));
  EXPECT_EQ(devices[0].usb, std::optional<std::string>("1-1_2"));
  // The explanation after "no permissions" holds blanks, brackets and a colon, yet the usb field
  // behind it must still be found.
  EXPECT_EQ(devices[1].state, DeviceState(DeviceState::Kind::NoPermissions));
  EXPECT_EQ(devices[1].usb, std::optional<std::string>("1-2"));
  EXPECT_EQ(devices[1].model, std::nullopt);
  // An unknown word is kept whole: "recovery1" must not match "recovery" by its beginning.
  EXPECT_EQ(devices[2].state, DeviceState::other("recovery1"));
  EXPECT_EQ(devices[3].serial, "E5554");
  EXPECT_EQ(devices[3].state, DeviceState(DeviceState::Kind::Bootloader));
  EXPECT_TRUE(parse_device_list("List of devices attached\n\n").empty());
}

// Matching is exact and case-sensitive, so "Device" and the empty string are Other. "no" alone
// counts as NoPermissions, as does longer text beginning with "no permissions". The states in
// which Android isn't running normally share the Bootloader kind.
TEST(DeviceStateParse, ExactWordsAndOtherWithItsDisplay) {
  using S = DeviceState::Kind;
  const std::vector<std::pair<std::string, S>> words = {
      {"device", S::Device},
      {"unauthorized", S::Unauthorized},
      {"offline", S::Offline},
      {"bootloader", S::Bootloader},
      {"recovery", S::Bootloader},
      {"sideload", S::Bootloader},
      {"fastbootd", S::Bootloader},
      {"rescue", S::Bootloader},
      {"no", S::NoPermissions},
      {"no permissions x", S::NoPermissions},
      {"authorizing", S::Authorizing},
      {"connecting", S::Connecting},
      {"Device", S::Other},
      {"", S::Other},
  };
  for (const auto& [word, kind] : words) EXPECT_EQ(DeviceState::parse(word).kind(), kind) << word;
  EXPECT_EQ(DeviceState::parse("host").display(), "Other(\"host\")");
  EXPECT_EQ(DeviceState::parse("offline").display(), "Offline");
  // Two Other states are equal only when their words are, although their kind is the same.
  EXPECT_FALSE(DeviceState::parse("a") == DeviceState::parse("b"));
  EXPECT_EQ(optional_text_display(std::nullopt), "None");
  EXPECT_EQ(optional_text_display("Pixel 7"), "Some(\"Pixel 7\")");
}

std::vector<std::uint8_t> frame_bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ParseTrackFrame, TakesOneFrameAtATime) {
  // Two bytes are less than the four hex digits of the length, so the parser asks for more instead
  // of failing.
  EXPECT_TRUE(std::holds_alternative<TrackFrameNeedMore>(parse_track_frame(frame_bytes("00"))));
  const auto empty = parse_track_frame(frame_bytes("0000"));
  ASSERT_TRUE(std::holds_alternative<TrackFrame>(empty));
  // A zero length is a complete frame with an empty payload. Its 4 bytes must still be consumed,
  // or the reader would meet the same frame again.
  EXPECT_EQ(std::get<TrackFrame>(empty).payload, "");
  EXPECT_EQ(std::get<TrackFrame>(empty).consumed, 4u);
  // 001A announces 26 payload bytes and only 3 are there; a part of a payload is never handed out.
  EXPECT_TRUE(std::holds_alternative<TrackFrameNeedMore>(parse_track_frame(frame_bytes("001Aabc"))));
  // "g" is no hex digit. The error comes from the first four bytes and quotes them.
  const auto bad = parse_track_frame(frame_bytes("00g1xxxx"));
  ASSERT_TRUE(std::holds_alternative<AdbError>(bad));
  EXPECT_EQ(std::get<AdbError>(bad).display(), "unexpected adb output: frame length \"00g1\"");
  // 0xff can't occur in UTF-8, so this length is reported without quoting it.
  const auto invalid = parse_track_frame(std::vector<std::uint8_t>{0xff, '0', '0', '0'});
  ASSERT_TRUE(std::holds_alternative<AdbError>(invalid));
  EXPECT_EQ(std::get<AdbError>(invalid).display(), "unexpected adb output: frame length");
  auto two = frame_bytes("0003abc0002de");
  const auto first = parse_track_frame(two);
  ASSERT_TRUE(std::holds_alternative<TrackFrame>(first));
  EXPECT_EQ(std::get<TrackFrame>(first).payload, "abc");
  // 4 length digits + 3 payload bytes = 7. The caller removes exactly that many, which leaves
  // "0002de" for the next call.
  EXPECT_EQ(std::get<TrackFrame>(first).consumed, 7u);
  two.erase(two.begin(), two.begin() + 7);
  const auto second = parse_track_frame(two);
  ASSERT_TRUE(std::holds_alternative<TrackFrame>(second));
  EXPECT_EQ(std::get<TrackFrame>(second).payload, "de");
  // The length counts raw bytes: one invalid byte is taken, then shown as U+FFFD, which is three
  // bytes in UTF-8. Bad payload text is therefore no error, unlike a bad length.
  const auto lossy = parse_track_frame(std::vector<std::uint8_t>{'0', '0', '0', '1', 0xff});
  ASSERT_TRUE(std::holds_alternative<TrackFrame>(lossy));
  EXPECT_EQ(std::get<TrackFrame>(lossy).payload, "\xEF\xBF\xBD");
}

// Blanks around the number are cut off, as in " 41234\n", and leading zeros are fine: "00080" is
// 80. A second plus, a trailing letter, 0 and 65536 are turned down, and a number too long for 32
// bits must not wrap round into the valid range.
TEST(ParseForwardPort, DigitsFromOneTo65535AfterOneOptionalPlus) {
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"0", std::nullopt},   {"", std::nullopt},      {"+", std::nullopt},   {"-", std::nullopt},
      {"+5555", 5555},       {"65536", std::nullopt}, {"00080", 80},         {" 41234\n", 41234},
      {"12a", std::nullopt}, {"65535", 65535},        {"++1", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_forward_port(text), port) << text;
}

TEST(CheckDeviceReady, EachStateGivesItsErrorAndTransportKind) {
  using S = DeviceState::Kind;
  using T = transport::TransportError::Kind;
  // An empty error kind marks the one state that is ready. Authorizing is handled like
  // Unauthorized and Connecting like Offline, so a device on its way to ready is still an error
  // for now.
  const std::vector<std::tuple<DeviceState, std::optional<K>, std::optional<T>>> cases = {
      {S::Device, std::nullopt, std::nullopt},       {S::Unauthorized, K::Unauthorized, T::Refused},
      {S::Authorizing, K::Unauthorized, T::Refused}, {S::Offline, K::Offline, T::Closed},
      {S::Connecting, K::Offline, T::Closed},        {S::NoPermissions, K::NoPermission, T::Refused},
      {S::Bootloader, K::CommandFailed, T::Other},   {DeviceState::other("host"), K::CommandFailed, T::Other},
  };
  for (const auto& [state, adb, kind] : cases) {
    const auto r = check_device_ready(state, "S9");
    EXPECT_EQ(r.has_value(), !adb) << state.display();
    if (!r) {
      EXPECT_EQ(r.error().kind(), *adb);
      // The second step is the conversion used for callers, so a change in either table shows up
      // here.
      EXPECT_EQ(adb_error_to_transport_error(r.error()).kind(), *kind);
    }
  }
  // Both states give CommandFailed, so only the text tells the user whether to boot Android or
  // which unknown state was seen.
  EXPECT_EQ(check_device_ready(S::Bootloader, "S9").error().display(),
            "adb -s S9 failed: the device is in bootloader/recovery mode; boot Android first");
  EXPECT_EQ(check_device_ready(DeviceState::other("host"), "S9").error().display(),
            "adb -s S9 failed: device state \"host\"");
}

}  // namespace
}  // namespace vhb::transport_usb
