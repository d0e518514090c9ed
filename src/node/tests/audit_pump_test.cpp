/*
 * Checks how node events become audit entries, first in the mapping alone and then through the
 * pump with a real log. The mapping test walks a table with at least one row for each event
 * variant and fails if a variant has none. The pump tests publish events on a broadcast channel,
 * let the pump drain it into a log in a temporary folder, and read the entries back. Most of them
 * close the channel to end the pump; the last keeps it open and cancels the token instead.
 */
#include "node/audit_pump.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "identity/public_key.hpp"
#include "identity/tests/device_ids.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::node {
// Helpers of this file only (the test files share a unity unit).
namespace audit_pump_tests {
namespace {

using identity::DeviceId;
using E = NodeEvent;

const DeviceId kA = testing::filled_device_id(0x00);
const DeviceId kB = testing::filled_device_id(0xFF);
// The expected texts are written out rather than computed, so a change in the encoding of device
// ids shows up here.
const std::string kAText = "AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A";
const std::string kBText = "99999-99999-99999-99999-99999-6";

identity::DeviceInfo desk() {
  identity::DeviceInfo info;
  info.device_id = kA;
  info.device_type = identity::DeviceType::Desktop;
  info.platform = identity::Platform::Windows;
  info.device_name = "Desk";
  info.public_key.fill(0x11);
  info.created_at = 5;
  return info;
}

// The counts are fixed at 2 files and 2048 bytes whatever `paths` holds. Rows with no path or with
// three therefore still expect "files":2, which shows that the count is not taken from the list.
transfer::TransferSummary summary(std::vector<std::filesystem::path> paths) {
  return {"tid", 2, 2048, 100, 900, transfer::PathList(paths)};
}

// One row of the table. When `kind` is none, the test expects no record and does not look at
// `peer` or `detail`.
struct MappingCase {
  const char* what;
  NodeEvent event;
  std::optional<std::string> kind;  // none: not audited
  std::optional<std::string> peer;
  // Compared with the record's dumped JSON text. The JSON library sorts object keys by default, so
  // the keys must be written here in alphabetical order and without spaces.
  std::string detail;
};

// Several rows also pin down what stays out of the log. The link row carries a URL but expects an
// empty object, the paired row leaves out the code "123456", and the print row leaves out "paper
// jam".
std::vector<MappingCase> mapping_cases() {
  // Computed with the same function, so the paired row checks that the device's own public key is
  // used, not how a fingerprint is formatted.
  const std::string fp = identity::key_fingerprint(desk().public_key);
  return {
      {"paired", {E::Paired{desk(), "123456"}}, "paired", kAText, R"({"fingerprint":")" + fp + R"(","name":"Desk"})"},
      {"incoming transfer",
       {E::TransferDone{kB, summary({"/dl/x.txt", "/dl/y.txt"}), true}},
       "files_received",
       kBText,
       R"({"bytes":2048,"files":2,"names":["x.txt","y.txt"]})"},
      {"outgoing transfer without paths",
       {E::TransferDone{kB, summary({}), false}},
       "files_sent",
       kBText,
       R"({"bytes":2048,"files":2,"names":[]})"},
      {"paths without a file name are skipped",
       {E::TransferDone{kB, summary({"/dl/", "a/b.bin", ""}), true}},
       "files_received",
       kBText,
       R"({"bytes":2048,"files":2,"names":["b.bin"]})"},
      {"transfer failed",
       {E::TransferFailed{kB, "io: disk full", true}},
       "transfer_failed",
       kBText,
       R"({"error":"io: disk full","incoming":true})"},
      {"clipboard", {E::ClipboardReceived{kB, "text"}}, "clipboard_received", kBText, R"({"kind":"text"})"},
      {"link", {E::UrlReceived{kB, "https://example.org/secret"}}, "link_received", kBText, "{}"},
      {"drop", {E::DropReceived{kB, 3}}, "drop_received", kBText, R"({"items":3})"},
      {"refused",
       {E::FeatureRefused{kB, "camera", "not granted"}},
       "refused",
       kBText,
       R"({"feature":"camera","reason":"not granted"})"},
      {"notification reply", {E::NotificationReplied{kB, "k1"}}, "notification_replied", kBText, "{}"},
      {"remote input", {E::RemoteInputActive{kB, true}}, "remote_input", kBText, R"({"active":true})"},
      {"camera", {E::CameraActive{kB, false}}, "camera", kBText, R"({"active":false})"},
      {"shared file",
       {E::SharedFileServed{kB, "Music/a.mp3", 77}},
       "shared_file_served",
       kBText,
       R"({"bytes":77,"path":"Music/a.mp3"})"},
      {"print",
       {E::PrintReceived{kB, "a.pdf", "Office", false, "paper jam"}},
       "printed",
       kBText,
       R"({"document":"a.pdf","ok":false,"printer":"Office"})"},
      {"certificate",
       {E::CertReceived{kB, "CN=me", "CN=ca", "/c.pem", "/old.pem", true}},
       "certificate_installed",
       kBText,
       R"({"already":true,"ca":"CN=ca","holder":"CN=me"})"},
      {"backup",
       {E::BackupReceived{kB, 4, 2, 4096, "Photos"}},
       "backup_received",
       kBText,
       R"({"bytes":4096,"saved":4})"},
      {"find",
       {E::FindRequested{kB, true, false, "hello"}},
       "find_requested",
       kBText,
       R"({"locate":false,"ring":true})"},
      {"folder sync",
       {E::SyncCompleted{kB, "Notes", 1, 2, 3, {"c.md"}, false}},
       "folder_synced",
       kBText,
       R"({"deleted":3,"folder":"Notes","incoming":false,"received":2,"sent":1})"},
      {"snippets", {E::SnippetsSynced{kB, 9}}, "snippets_synced", kBText, R"({"changed":9})"},
      {"presence lock",
       {E::ScreenLocked{std::nullopt, "presence device left"}},
       "screen_locked",
       std::nullopt,
       R"({"reason":"presence device left"})"},
      {"lock by a device", {E::ScreenLocked{kB, "requested"}}, "screen_locked", kBText, R"({"reason":"requested"})"},
      {"search", {E::SearchServed{kB, 12}}, "searched", kBText, R"({"hits":12})"},
      {"pairing failed", {E::PairingFailed{"x"}}, std::nullopt, std::nullopt, ""},
      {"device state", {E::DeviceState{kB, connection::ConnectionState::Connected}}, std::nullopt, std::nullopt, ""},
      {"session up", {E::SessionUp{kB, transport::TransportKind::Tcp}}, std::nullopt, std::nullopt, ""},
      {"session down", {E::SessionDown{kB, "bye"}}, std::nullopt, std::nullopt, ""},
      {"discovered", {E::Discovered{kB, "Phone"}}, std::nullopt, std::nullopt, ""},
      {"transfer progress", {E::TransferProgress{}}, std::nullopt, std::nullopt, ""},
      {"continue", {E::ContinueReceived{kB, {}}}, std::nullopt, std::nullopt, ""},
      {"notification", {E::NotificationReceived{kB, {}}}, std::nullopt, std::nullopt, ""},
      {"notification dismissed", {E::NotificationDismissed{kB, "k"}}, std::nullopt, std::nullopt, ""},
      {"backup progress", {E::BackupProgress{kB, 1, 2}}, std::nullopt, std::nullopt, ""},
      {"share progress", {E::ShareProgress{"s", 1, 2}}, std::nullopt, std::nullopt, ""},
      {"share finished", {E::ShareFinished{"s", true, std::nullopt, 2}}, std::nullopt, std::nullopt, ""},
  };
}

TEST(AuditRecordFor, MapsEachAuditedEventAndNothingElse) {
  // One flag for each alternative of the event variant, so a newly added event fails the test
  // until the table has a row for it.
  std::vector<bool> covered(kNodeEventVariants, false);
  for (const auto& c : mapping_cases()) {
    SCOPED_TRACE(c.what);
    // Set before the early `continue` below, so rows for events that are not audited count as
    // covered too.
    covered[c.event.value.index()] = true;
    const auto record = audit_record_for(c.event);
    if (!c.kind) {
      EXPECT_FALSE(record);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, *c.kind);
    EXPECT_EQ(record->peer, c.peer);
    EXPECT_TRUE(record->detail.is_object());
    EXPECT_EQ(record->detail.dump(), c.detail);
  }
  for (std::size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << node_event_name(i);
}

// ---- the pump with a real log ------------------------------------------------

class AuditPumpTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc;
  // Must be declared before `use_clock`, which refers to it: members are destroyed in reverse
  // order, so the clock outlives its use.
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  testing::TempDir tmp;
  // Only a path: the folder is not created here, and the test with auditing off relies on its
  // absence.
  std::filesystem::path dir() const { return tmp.path() / "audit"; }
  // The log's lane: the pump appends off the network thread, as the node's does.
  rt::WorkerPool workers{1};
  std::shared_ptr<audit::AuditLog> open_log(bool enabled) {
    return std::make_shared<audit::AuditLog>(dir(), enabled, workers.lane());
  }

  // Runs the pump over `events` until the channel closes (every event read).
  void pump_all(std::shared_ptr<audit::AuditLog> log, const std::vector<NodeEvent>& events,
                std::size_t capacity = kNodeEventCapacity) {
    // Held by pointer so that it can be destroyed while the receiver lives on, which closes the
    // channel.
    auto sender = std::make_unique<NodeEventSender>(capacity);
    // Subscribing comes before the sends, so the receiver is in place for the first event.
    auto rx = sender->subscribe();
    // Nothing reads until the pump starts below, so more events than `capacity` push out the
    // oldest ones.
    for (const auto& e : events) sender->send(e);
    // Without this the pump would wait for further events and block_on would not return.
    sender.reset();
    testing::block_on(ioc, clock, audit_event_pump(rt::CancellationToken(), std::move(rx), std::move(log)));
  }
};

// Three of the five events are audited: the drop, the screen lock and the link. The other two
// stand before and between them.
const std::vector<NodeEvent> kMixed = {
    {E::SessionUp{kB, transport::TransportKind::Quic}},
    {E::DropReceived{kB, 2}},
    {E::Discovered{kB, "Phone"}},
    {E::ScreenLocked{std::nullopt, "presence device left"}},
    {E::UrlReceived{kB, "https://example.org"}},
};

TEST_F(AuditPumpTest, AppendsAuditedEventsInPublicationOrder) {
  auto log = open_log(true);
  pump_all(log, kMixed);
  auto entries = log->recent_audit_entries(10);  // newest first
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].kind, "drop_received");
  EXPECT_EQ(entries[2].peer, kBText);
  EXPECT_EQ(entries[2].detail, nlohmann::json({{"items", 2}}));
  EXPECT_EQ(entries[1].kind, "screen_locked");
  EXPECT_EQ(entries[1].peer, std::nullopt);
  EXPECT_EQ(entries[1].detail, nlohmann::json({{"reason", "presence device left"}}));
  EXPECT_EQ(entries[0].kind, "link_received");
  EXPECT_EQ(entries[0].detail, nlohmann::json::object());
  // Numbers count entries, not events: the link was the fifth event sent but is the third entry.
  EXPECT_EQ(entries[0].seq, 3u);
  EXPECT_FALSE(log->verify_audit_log().broken);
}

TEST_F(AuditPumpTest, WithAuditingOffEveryEventPassesAndTheLogStaysUnchanged) {
  auto log = open_log(false);
  pump_all(log, kMixed);  // ends only after reading every event
  // A log that is switched off does not even create its folder.
  EXPECT_FALSE(std::filesystem::exists(dir()));
  EXPECT_TRUE(log->recent_audit_entries(10).empty());
}

TEST_F(AuditPumpTest, MissedEventsAreNotAuditedAndThePumpGoesOn) {
  auto log = open_log(true);
  // With room for 2 events and 3 sent, the first is lost before the pump reads. The pump has to
  // get past that gap and still append items 2 and 3.
  pump_all(log, {{E::DropReceived{kB, 1}}, {E::DropReceived{kB, 2}}, {E::DropReceived{kB, 3}}}, 2);
  auto entries = log->recent_audit_entries(10);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].detail, nlohmann::json({{"items", 2}}));
  EXPECT_EQ(entries[0].detail, nlohmann::json({{"items", 3}}));
}

TEST_F(AuditPumpTest, EndsWhenTheNodeTokenIsCancelled) {
  auto log = open_log(true);
  // This sender lives until the end of the test, so a closed channel cannot be what ends the pump.
  NodeEventSender sender(kNodeEventCapacity);
  rt::CancellationToken token;
  auto pump = rt::spawn(ioc.get_executor(), audit_event_pump(token, sender.subscribe(), log));
  sender.send(NodeEvent{E::SearchServed{kB, 1}});
  // Waiting for the first entry makes sure the pump is running, and not merely scheduled, when the
  // token is cancelled.
  ASSERT_TRUE(testing::run_until(ioc, clock, [&] { return log->recent_audit_entries(10).size() == 1; }));
  EXPECT_FALSE(pump.is_finished());

  token.cancel();
  ASSERT_TRUE(testing::run_until(ioc, clock, [&] { return pump.is_finished(); }));
  // The finished pump has given up its receiver, so the next send reaches 0 receivers and the log
  // stays at one entry.
  EXPECT_EQ(sender.receiver_count(), 0u);
  EXPECT_EQ(sender.send(NodeEvent{E::SearchServed{kB, 2}}), 0u);
  EXPECT_EQ(log->recent_audit_entries(10).size(), 1u);
}

}  // namespace
}  // namespace audit_pump_tests
}  // namespace vhb::node
