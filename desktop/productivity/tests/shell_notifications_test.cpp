/*
 * Pins the exact titles, bodies and buttons that node events turn into, and then the dispatch that
 * decides whether a notice is shown and whether the tray is rebuilt. Expected results are whole
 * notices in tables, so a changed word, separator or button order fails a named case. Events are
 * fed in both as JSON payloads and as typed values, since each form has its own overload.
 * Preferences, name lookup, window state, rebuild and display are passed in as callables, so the
 * dispatch runs without a window or a tray.
 */
#include "productivity/shell_notifications.hpp"

#include <gtest/gtest.h>

#include "identity/device_id.hpp"

namespace vhb::productivity {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay
// outside the unnamed namespace below. Moved in there, it would no longer be found and failures
// would lose this readable form.
void PrintTo(const DesktopNotification& n, std::ostream* out) {
  *out << "{\"" << n.title << "\", \"" << n.body << "\", [";
  for (const auto& a : n.actions) *out << " (" << a.action << ", " << a.label << ")";
  *out << " ]}";
}

namespace {

using nlohmann::json;

// The unit is picked before rounding: 1048575 bytes is still below 1 MB, so it stays in KB, and
// 1023.999 rounds up to "1024.0 KB". TB is the largest unit, so 2^50 gives 1024.0 TB and the
// largest 64-bit value, just under 2^64, gives 2^64 / 2^40 = 16777216.0 TB.
TEST(FormatSize, BytesThenOneDecimalUpToTerabytes) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {3145728, "3.0 MB"},
      {1ULL << 40, "1.0 TB"},
      {1ULL << 50, "1024.0 TB"},
      {~0ULL, "16777216.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

// Only the language is set. The other preferences keep their defaults, and the tests rely on those
// defaults letting every kind of notice through.
shell::ShellPrefs english() {
  shell::ShellPrefs prefs;
  prefs.lang = "en";
  return prefs;
}

// Any id but PHONE-1 is cut at its first dash, so "ABCD-EFGH" becomes "ABCD". An id without a dash
// comes back whole, because find then returns npos and substr takes everything.
std::string name_of(const std::string& id) { return id == "PHONE-1" ? "Phone" : id.substr(0, id.find('-')); }

// The rows also fix how loose payloads are read. Only a boolean false in "incoming" makes a
// sending: a missing value and the text "yes" both count as received. The peer may come under
// "peer" or "from". With one file the body names it, otherwise it gives the count, and a missing
// report reads as 0 files and 0 bytes without buttons. The failure row carries "disk full", yet
// its notice shows just the device.
TEST(NodeEventNotification, EachKindItsTextsAndButtons) {
  // The two paths differ in what may be offered: the photo gets an Open button, while the program
  // gets only "Show in folder". In the three-file row the reveal button takes the first path, and
  // the number 7 among the paths does no harm.
  const std::string photo = "/home/me/Downloads/Vantler/photo.jpg";
  const std::string setup = "/home/me/Downloads/Vantler/setup.exe";
  const struct {
    std::string name;
    json payload;
    // An empty optional means that the payload must raise no notice at all.
    std::optional<DesktopNotification> notice;
  } cases[] = {
      {"one photo received",
       {{"event", "transfer_done"},
        {"peer", "PHONE-1"},
        {"incoming", true},
        {"report", {{"files", 1}, {"bytes", 1536}, {"saved_paths", {photo}}}}},
       DesktopNotification{"Received from Phone",
                           "photo.jpg \xC2\xB7 1.5 KB",
                           {{"open:" + photo, "Open"}, {"reveal:" + photo, "Show in folder"}}}},
      {"a program received is only shown",
       {{"event", "transfer_done"},
        {"peer", "PHONE-1"},
        {"report", {{"files", 1}, {"bytes", 10}, {"saved_paths", {setup}}}}},
       DesktopNotification{"Received from Phone", "setup.exe \xC2\xB7 10 B", {{"reveal:" + setup, "Show in folder"}}}},
      {"three files",
       {{"event", "transfer_done"},
        {"from", "PHONE-1"},
        {"incoming", "yes"},
        {"report", {{"files", 3}, {"bytes", 3145728}, {"saved_paths", {photo, 7, setup, "/x/c.png"}}}}},
       DesktopNotification{"Received from Phone", "3 files \xC2\xB7 3.0 MB", {{"reveal:" + photo, "Show in folder"}}}},
      {"a sending",
       {{"event", "transfer_done"},
        {"peer", "PHONE-1"},
        {"incoming", false},
        {"report", {{"files", 1}, {"bytes", 1536}, {"saved_paths", {photo}}}}},
       DesktopNotification{"Sent to Phone", "photo.jpg \xC2\xB7 1.5 KB", {{"history", "View history"}}}},
      {"no report",
       {{"event", "transfer_done"}, {"peer", "PHONE-1"}},
       DesktopNotification{"Received from Phone", "0 files \xC2\xB7 0 B", {}}},
      {"a failure from an unnamed device",
       {{"event", "transfer_failed"}, {"peer", "ABCD-EFGH"}, {"error", "disk full"}},
       DesktopNotification{"Transfer failed", "ABCD", {{"history", "View history"}}}},
      {"clipboard",
       {{"event", "clipboard_received"}, {"from", "PHONE-1"}},
       DesktopNotification{"Clipboard from Phone", "Ready to paste on this PC.", {}}},
      {"another kind", {{"event", "paired"}, {"peer", "PHONE-1"}}, std::nullopt},
      {"no kind", json::object(), std::nullopt},
      {"not an object", json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_event_notification(c.payload, english(), name_of), c.notice);
  }
}

// The payloads hold little more than the event's kind, so this also shows that a missing peer or
// report does not suppress a notice.
TEST(NodeEventNotification, EachSwitchSilencesItsKind) {
  const struct {
    // A pointer to member lets one loop turn off a different preference for each row.
    bool shell::ShellPrefs::*flag;
    json payload;
  } cases[] = {
      {&shell::ShellPrefs::notify_received, {{"event", "transfer_done"}}},
      {&shell::ShellPrefs::notify_sent, {{"event", "transfer_done"}, {"incoming", false}}},
      {&shell::ShellPrefs::notify_failed, {{"event", "transfer_failed"}}},
      {&shell::ShellPrefs::notify_clipboard, {{"event", "clipboard_received"}}},
  };
  for (const auto& c : cases) {
    auto prefs = english();
    // Checked with the switch still on, so that the missing notice below can only come from the
    // switch.
    EXPECT_TRUE(node_event_notification(c.payload, prefs, name_of));
    prefs.*c.flag = false;
    EXPECT_FALSE(node_event_notification(c.payload, prefs, name_of)) << c.payload.dump();
  }
  // Sessions and device states alter what the tray lists, whereas a finished transfer does not.
  EXPECT_TRUE(changes_device_list("session_up"));
  EXPECT_TRUE(changes_device_list("device_state"));
  EXPECT_FALSE(changes_device_list("transfer_done"));
}

// The agent of this process hands its node events on typed: they raise the
// notices their pushed payloads raise, read from their fields.
TEST(NodeEventNotification, ATypedEventRaisesThePushedPayloadsNotice) {
  using E = node::NodeEvent;
  // The byte value is arbitrary. What matters is that the events below and phone_id come from the
  // same device id.
  identity::DeviceId phone;
  phone.bytes.fill(7);
  const std::string phone_id = identity::encode_device_id(phone);
  // Answers "Phone" only for the encoded form of the id. If the typed overload looked names up by
  // any other text, the titles would say "someone" and the rows would fail.
  const DeviceNameOf names = [&](const std::string& id) { return id == phone_id ? "Phone" : "someone"; };
  const std::string photo = "/home/me/Downloads/Vantler/photo.jpg";
  transfer::TransferSummary report;
  report.files = 1;
  report.bytes = 1536;
  report.saved_paths = {photo};
  const struct {
    std::string name;
    E event;
    std::optional<DesktopNotification> notice;
  } cases[] = {
      {"one photo received", E{E::TransferDone{.peer = phone, .report = report, .incoming = true}},
       DesktopNotification{"Received from Phone",
                           "photo.jpg \xC2\xB7 1.5 KB",
                           {{"open:" + photo, "Open"}, {"reveal:" + photo, "Show in folder"}}}},
      {"a sending", E{E::TransferDone{.peer = phone, .report = report, .incoming = false}},
       DesktopNotification{"Sent to Phone", "photo.jpg \xC2\xB7 1.5 KB", {{"history", "View history"}}}},
      {"a failure", E{E::TransferFailed{.peer = phone, .error = "disk full"}},
       DesktopNotification{"Transfer failed", "Phone", {{"history", "View history"}}}},
      {"clipboard", E{E::ClipboardReceived{.from = phone, .kind = "text"}},
       DesktopNotification{"Clipboard from Phone", "Ready to paste on this PC.", {}}},
      {"another kind", E{E::SessionUp{.device = phone}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_event_notification(c.event, english(), names), c.notice);
  }
  auto prefs = english();
  prefs.notify_clipboard = false;
  // Picks the clipboard row by its position, so a row inserted above it would make this check test
  // another event.
  EXPECT_FALSE(node_event_notification(cases[3].event, prefs, names)) << "the switch silences the typed event too";
}

// These notices answer actions started from the shell instead of node events. In both failure
// cases the error text passed in does not appear in the expected notice: the body is the device's
// name and a button leads on to the window or the history.
TEST(ShellNotices, TestNoticeAndSendingFromTheShell) {
  EXPECT_EQ(test_notification("en"), (DesktopNotification{"Notifications are working",
                                                          "This is how Vantler lets you know about transfers.",
                                                          {{"history", "View history"}}}));
  // Only the button is compared here, which is enough to show that the label follows the language
  // while the action id stays the same.
  EXPECT_EQ(test_notification("ko").actions, (std::vector<NotificationAction>{{"history", "기록 보기"}}));
  EXPECT_EQ(clipboard_share_notification("en", "Phone", std::nullopt),
            (DesktopNotification{"Clipboard sent to Phone", "", {}}));
  EXPECT_EQ(clipboard_share_notification("en", "Phone", std::string("device is offline")),
            (DesktopNotification{"Could not send the clipboard", "Phone", {{"show", "Open Vantler"}}}));
  EXPECT_EQ(picked_files_refused_notification("en", "Phone", "rejected"),
            (DesktopNotification{"Transfer failed", "Phone", {{"history", "View history"}}}));
}

}  // namespace
}  // namespace vhb::productivity

namespace vhb::productivity {
namespace {

// Having the window in front holds back the notice but not the rebuild, as the "paired" row shows
// with one rebuild and no title. The last row has a payload that would raise a failure notice
// under "node-event", so it proves that the outer event name is checked first.
TEST(NotifyNodeEvent, NoticesWhenTheWindowIsNotInFrontAndTrayRebuildsAlways) {
  const struct {
    std::string name;
    std::string event;
    json payload;
    bool in_front;
    int rebuilds;
    std::vector<std::string> titles;
  } cases[] = {
      {"clipboard, window behind",
       "node-event",
       {{"event", "clipboard_received"}, {"from", "PHONE-1"}},
       false,
       0,
       {"Clipboard from Phone"}},
      {"clipboard, window in front", "node-event", {{"event", "clipboard_received"}, {"from", "PHONE-1"}}, true, 0, {}},
      {"paired, window in front", "node-event", {{"event", "paired"}, {"peer", "PHONE-1"}}, true, 1, {}},
      {"session up", "node-event", {{"event", "session_up"}, {"peer", "PHONE-1"}}, false, 1, {}},
      {"back end changed", "backend-changed", nullptr, false, 1, {}},
      {"another event", "pairing-request", {{"event", "transfer_failed"}}, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int rebuilds = 0;
    std::vector<std::string> titles;
    // The callables come in the order preferences, name lookup, window in front, rebuild, show.
    // They refer to this iteration's locals, which works because the results are read right after
    // the call and the notifier ends with the iteration.
    const NodeEventNotifier notifier{[] { return english(); }, name_of, [&c] { return c.in_front; },
                                     [&rebuilds] { ++rebuilds; },
                                     [&titles](DesktopNotification n) { titles.push_back(n.title); }};
    notify_node_event(notifier, c.event, c.payload);
    EXPECT_EQ(rebuilds, c.rebuilds);
    EXPECT_EQ(titles, c.titles);
  }
}

}  // namespace
}  // namespace vhb::productivity

namespace vhb::productivity {
namespace {

// Typed events need no outer event name, so the notifier is called with the event alone.
// Default-constructed events suffice, because only the kind decides about rebuilds. Discovered is
// the row where neither a rebuild nor a notice follows.
TEST(NotifyNodeEvent, TypedEventsRebuildTheTrayAndRaiseNoticesAlike) {
  using E = node::NodeEvent;
  const struct {
    std::string name;
    E event;
    bool in_front;
    int rebuilds;
    std::vector<std::string> titles;
  } cases[] = {
      {"clipboard, window behind", E{E::ClipboardReceived{}}, false, 0, {"Clipboard from someone"}},
      {"clipboard, window in front", E{E::ClipboardReceived{}}, true, 0, {}},
      {"paired, window in front", E{E::Paired{}}, true, 1, {}},
      {"session up", E{E::SessionUp{}}, false, 1, {}},
      {"session down", E{E::SessionDown{}}, false, 1, {}},
      {"device state", E{E::DeviceState{}}, false, 1, {}},
      {"discovered", E{E::Discovered{}}, false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int rebuilds = 0;
    std::vector<std::string> titles;
    // The lookup ignores the id, so the empty default ids still give a predictable title.
    const NodeEventNotifier notifier{[] { return english(); }, [](const std::string&) { return "someone"; },
                                     [&c] { return c.in_front; }, [&rebuilds] { ++rebuilds; },
                                     [&titles](DesktopNotification n) { titles.push_back(n.title); }};
    notify_node_event(notifier, c.event);
    EXPECT_EQ(rebuilds, c.rebuilds);
    EXPECT_EQ(titles, c.titles);
  }
}

}  // namespace
}  // namespace vhb::productivity
