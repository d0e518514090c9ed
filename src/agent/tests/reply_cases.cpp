/*
 * Builds fixed sample records and hands each to the writer that turns it into a Reply, so the
 * result can be compared with a table of expected texts. The small builders fill records from
 * constants rather than from a clock or a real device, which keeps the output the same from run to
 * run. reply_cases() pairs a case name with a callable, and no record is built or written until
 * the caller invokes that callable, so cases can run alone or in another order. Several cases
 * share a builder: changing one constant there changes the output of each case that uses it, and
 * the expected texts must follow.
 */
#include "agent/tests/reply_cases.hpp"

#include <cmath>
#include <limits>

#include "agent/agent_event.hpp"
#include "identity/tests/device_ids.hpp"

namespace vhb::agent::test {

namespace {

using identity::DeviceId;
using protocol::Capability;
using transport::PeerAddress;
using transport::SocketAddress;
using transport::TransportKind;

// The three ids come from different fill values, so a writer that mixed up this device, the phone
// and the tablet would produce different text.
const DeviceId kMe = testing::filled_device_id(0x00);
const DeviceId kPhone = testing::filled_device_id(0xFF);
const DeviceId kTablet = testing::filled_device_id(0x5A);

// JSON has no number form for NaN or infinity. Cases that pass these values pin down what the
// writers do with them, whether that is a substitute value or an error text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The key bytes depend on their position alone, so devices built here share one public key and
// differ in id, name, type and platform. A test that needs to tell devices apart must not do so by
// key.
identity::DeviceInfo device_info(const DeviceId& id, std::string name, identity::DeviceType type,
                                 identity::Platform platform) {
  identity::DeviceInfo info;
  info.device_id = id;
  info.device_type = type;
  info.platform = platform;
  info.device_name = std::move(name);
  // 0xFB 0xFF 0xBF repeated: the URL-safe symbols "-" and "_" show in the key text.
  for (std::size_t i = 0; i < info.public_key.size(); ++i) info.public_key[i] = kFrameBytes[i % 3];
  // A fixed time, 100 below the paired_at that paired_phone() sets, so a writer that swapped the
  // two fields would be noticed.
  info.created_at = 1'700'000'000;
  return info;
}

identity::DeviceInfo me() {
  return device_info(kMe, "Desk", identity::DeviceType::Desktop, identity::Platform::Windows);
}
identity::DeviceInfo phone() {
  return device_info(kPhone, "Pixel", identity::DeviceType::Phone, identity::Platform::Android);
}

// The braces zero the sixteen bytes first, so setting indexes 0, 1 and 15 is enough to give
// fe80::1, an IPv6 link-local address.
std::array<std::uint8_t, 16> fe80_1() {
  std::array<std::uint8_t, 16> ip{};
  ip[0] = 0xFE;
  ip[1] = 0x80;
  ip[15] = 0x01;
  return ip;
}

// Returned by value, so a case may change its own copy without touching the others;
// "get-state-devices" turns one into a blocked tablet this way. The blocked flag and last_seen are
// not set here and keep their defaults.
trust::TrustedDevice paired_phone() {
  trust::TrustedDevice d;
  d.info = phone();
  d.display_name = "My phone";
  d.paired_at = 1'700'000'100;
  d.grants = {{Capability::FileTransfer, trust::Grant::Allow}, {Capability::Camera, trust::Grant::Ask}};
  // Covers the different address shapes a stored device can hold. The two IPv6 entries use the
  // same host but end in 3 and 0, so the text is fixed both with and without that last value. TCP
  // appears twice, which shows that a transport kind may repeat in the list.
  d.endpoints = {
      {TransportKind::Quic, PeerAddress::socket(SocketAddress::v6(fe80_1(), 47821, 0, 3))},
      {TransportKind::Tcp, PeerAddress::socket(SocketAddress::v6(fe80_1(), 47822, 0, 0))},
      {TransportKind::Tcp, PeerAddress::socket(SocketAddress::v4({192, 0, 2, 7}, 47822))},
      {TransportKind::WebRtc, PeerAddress::rendezvous("https://rendezvous.vhb.invalid", "ab12")},
      {TransportKind::Relay, PeerAddress::relay("https://relay.vhb.invalid", "secret-token")},
      {TransportKind::Memory, PeerAddress::memory("mem-1")},
      {TransportKind::Usb, PeerAddress::usb("adb:R58M")},
  };
  return d;
}

// Joins the stored trust record with a live connection state. The endpoints of the trust record
// are not passed on, and the fingerprint is the same for each device.
NodeDevice node_device(const trust::TrustedDevice& t, connection::ConnectionState state,
                       std::optional<TransportKind> transport) {
  // The values are matched to fields by position, so this list must follow the order in which
  // NodeDevice declares them. Neighbours of compatible type could be swapped without a compile
  // error.
  return {t.info,    t.display_name, "3f2a:09bc:0000:ffff", state,   transport,
          t.blocked, t.paired_at,    t.last_seen,           t.grants};
}

NodeState node_state(std::vector<NodeDevice> devices) {
  NodeState s;
  s.me = me();
  // Copied from the device's own name so the two agree by default. The renamed case changes
  // stored_name alone, which makes them "Study" and "Desk".
  s.stored_name = s.me.device_name;
  s.fingerprint = "1111:2222:3333:4444";
  s.devices = std::move(devices);
  // Holds both true and false entries, and leaves out some kinds that paired_phone() uses, so this
  // list is independent of the endpoints of the devices.
  s.transports = {{TransportKind::Quic, true},
                  {TransportKind::Tcp, true},
                  {TransportKind::WebRtc, false},
                  {TransportKind::Usb, false}};
  // Each pair of backslashes in the source is one character in the string. JSON has to escape it
  // again, so these paths also check the escaping.
  s.download_dir = "C:\\Users\\u\\Downloads\\VantlerHub";
  s.data_dir = "C:\\Users\\u\\AppData\\Local\\VantlerHub";
  s.version = "0.5.16";
  s.host = "desktop";
  s.backup_dir = "C:\\Users\\u\\Pictures\\VantlerHub";
  s.clipboard_history = true;
  return s;
}

// Makes a history record whose size and outcome follow from the two arguments. For two files and
// "peer went away" it holds two file entries, 2000 bytes and the status failed.
transfer::TransferRecord transfer_record(std::size_t files, std::optional<std::string> error) {
  transfer::TransferRecord r;
  r.id = "h1";
  r.transfer_id = "7c0e4a52-5b8e-4b6c-9d1e-0f4b2a9c6d31";
  r.direction = transfer::TransferDirection::receive;
  r.peer = kPhone;
  r.peer_name = "Pixel";
  // Keeps the full count even when the list below is cut short, so a reader can tell that files
  // are missing from it.
  r.file_count = files;
  // The list stops at kHistoryFilesPerRecord. With 250 files, file_count is 250 and bytes is
  // 250000, whatever the cap leaves in the list. The last value of each entry is its index, so the
  // first carries 0 and the entries do not add up to bytes.
  for (std::size_t i = 0; i < std::min(files, transfer::kHistoryFilesPerRecord); ++i)
    r.files.push_back({"f" + std::to_string(i) + ".jpg", "D:/in/f" + std::to_string(i) + ".jpg", i});
  r.bytes = 1000 * files;
  // Derived from the error so that the two cannot disagree: an error text gives failed, and its
  // absence gives done.
  r.status = error ? transfer::TransferStatus::failed : transfer::TransferStatus::done;
  r.error = std::move(error);
  r.started_at = 1'700'000'000;
  r.finished_at = 1'700'000'042;
  r.resumed_bytes = 0;
  return r;
}

// The path is put together from the name, so "invoice.pdf" gives "Docs/invoice.pdf" and the two
// stay in step.
plus::Hit hit(std::string name, float score, std::optional<std::string> snippet) {
  return {"Docs", "Docs/" + name, name, 2048, 1'699'999'000, std::move(snippet), score};
}

// The first score, 0.1F, has no exact binary form; widened to double it prints as
// 0.10000000149011612, so the expected text shows which form the writer uses. The second hit
// combines a NaN score with an absent snippet.
plus::SearchResults one_device_results() {
  return {{hit("invoice.pdf", 0.1F, "the invoice total"),
           hit("notes.txt", std::numeric_limits<float>::quiet_NaN(), std::nullopt)},
          120,
          false};
}

// Colour and duplex have three states: yes, no and not known. Across the printer cases colour
// takes each of them, so an absent answer cannot be confused with false.
print::Printer printer(std::string name, bool is_default, std::optional<bool> color, std::optional<bool> duplex) {
  return {std::move(name), std::nullopt, "Room 2", is_default, true, color, duplex, {"a4", "letter"}};
}

// Four shapes of history entry: plain text, an image with a data URL and two numbers, an image
// without them, and html that carries text. The times rise by one per entry, so a change of order
// would show.
std::vector<ClipboardHistoryItem> clipboard_items() {
  return {
      {kPhone, "text", "hello", 1'700'000'010, std::nullopt, std::nullopt, std::nullopt},
      {kPhone, "image", std::nullopt, 1'700'000'011, "data:image/png;base64,iVBORw0KGgo=", 256, 144},
      {kTablet, "image", std::nullopt, 1'700'000'012, std::nullopt, std::nullopt, std::nullopt},
      {kTablet, "html", "bold text", 1'700'000'013, std::nullopt, std::nullopt, std::nullopt},
  };
}

// One item for each of three content kinds: text, URL and file. The first names a device and the
// others leave it empty. The second time of each item is 604800 above the first, which is seven
// days in seconds.
std::vector<drop::DropItem> drop_items() {
  return {
      {"00000000000000a1", "note", drop::DropContent{drop::DropContent::Text{"remember the milk"}}, kPhone,
       1'700'000'000, 1'700'604'800},
      {"00000000000000a2", "example.org", drop::DropContent{drop::DropContent::Url{"https://example.org/"}},
       std::nullopt, 1'700'000'001, 1'700'604'801},
      {"00000000000000a3", "photo.jpg",
       drop::DropContent{drop::DropContent::File{"C:/Users/u/AppData/Local/VantlerHub/my-drop/files/photo.jpg", 5120}},
       std::nullopt, 1'700'000'002, 1'700'604'802},
  };
}

// Used by both "policy-enrolled" and "team-apply", so a change here alters two expected texts.
// "policy-not-enrolled" uses a default Policy instead.
policy::Policy team_policy() {
  policy::Policy p;
  p.organization = "Example Corp";
  p.disabled_capabilities = {Capability::Camera, Capability::RemoteInput};
  // This is 100 * 1024 * 1024, or 100 MiB.
  p.max_file_bytes = 104'857'600;
  p.blocked_extensions = {"exe"};
  p.clipboard_block = {"rrn"};
  p.audit_required = true;
  return p;
}

// The kind follows from the peer: with one the entry is "files_received", without one
// "team_enrolled". The detail is taken as a JSON value of any shape.
audit::AuditEntry audit_entry(std::uint64_t seq, std::optional<std::string> peer, nlohmann::json detail) {
  audit::AuditEntry e;
  e.seq = seq;
  // A thousand times the scale of the other times in these records. Adding seq gives each entry
  // its own value: entry 4 ends in 127 and entry 3 in 126.
  e.ts = 1'700'000'000'123 + seq;
  e.kind = peer ? "files_received" : "team_enrolled";
  e.peer = std::move(peer);
  e.detail = std::move(detail);
  // Both digests are filler of 64 characters, not computed from the entry, so these entries suit
  // writing but would not pass a check of the chain.
  e.prev = std::string(64, '0');
  e.hash = std::string(64, 'a');
  return e;
}

// The file count follows the list, but the byte numbers are fixed. An empty list therefore still
// reports 3000, and no case should expect the bytes to match its paths.
transfer::TransferSummary summary(std::vector<std::filesystem::path> paths) {
  return {"7c0e4a52-5b8e-4b6c-9d1e-0f4b2a9c6d31", paths.size(), 3000, 0, 1500, transfer::PathList(paths)};
}

// Serializes through AgentEvent itself, so push cases cover the event's outer form as well as its
// content.
Reply push(AgentEvent::Value v) { return AgentEvent{std::move(v)}.serialize(); }

// Adds one more layer than push(): the value is wrapped in a NodeEvent, which then becomes the
// content of an AgentEvent.
Reply node_push(node::NodeEvent::Value v) { return push(node::NodeEvent{std::move(v)}); }

// n must be 0 to 3, because kFrameBytes has three bytes and the copy does not check. These lengths
// meet each base64 padding case: 0 bytes give an empty text, 1 gives "+w==", 2 give "+/8=" and 3
// give "+/+/". The bytes were picked so that "+" and "/" appear, which the URL-safe alphabet would
// write differently.
AgentEvent::CameraFrame frame(std::size_t n) {
  AgentEvent::CameraFrame f{"cam-1", 42, 640, 480, {}};
  f.jpeg.assign(kFrameBytes, kFrameBytes + n);
  return f;
}

// Two of the values are absent, so the case shows how a notification is written when optional
// parts are missing.
feature::Notification notification_without_category() {
  return {"Messages", "com.example.messages", "Anna", std::nullopt, 1'700'000'000, "k1", true, std::nullopt};
}

}  // namespace

// The name links a case to its row in the golden table, so a new or renamed case needs the
// matching row. The vector is built from an initializer list, which copies its elements, so
// whatever a callable captures must be copyable.
std::vector<ReplyCase> reply_cases() {
  using connection::ConnectionState;
  using E = node::NodeEvent;
  // The audit case captures this by copy. Its callable runs after this function has returned, when
  // a reference to the local would dangle.
  const std::string id = identity::encode_device_id(kPhone);
  return {
      // ---- device, pairing and node state ---------------------------------
      {"status",
       [] {
         return agent_status_to_value({4242, "agent", "0.5.16", kMe, "Desk"});
       }},
      {"get-state-no-devices", [] { return node_state_to_value(node_state({})); }},
      {"get-state-devices",
       [] {
         // Starts from the phone and replaces its info, flag, grants and last_seen. The display
         // name is left as it was, so this row reads "Tab" in its info and "My phone" as display
         // name, which keeps the two fields distinguishable.
         auto blocked = paired_phone();
         blocked.info = device_info(kTablet, "Tab", identity::DeviceType::Tablet, identity::Platform::Android);
         blocked.blocked = true;
         blocked.grants = {};
         blocked.last_seen = 1'700'000'500;
         // One row has no transport and the other has one, so both forms of the optional appear in
         // a single list.
         return node_state_to_value(
             node_state({node_device(blocked, ConnectionState::Blocked, std::nullopt),
                         node_device(paired_phone(), ConnectionState::Authenticating, TransportKind::WebRtc)}));
       }},
      {"get-state-renamed-and-removed",
       [] {
         auto state = node_state({node_device(paired_phone(), ConnectionState::Disconnected, std::nullopt)});
         state.stored_name = "Study";
         // node_device() has no parameter for this flag, so it is set on the finished state.
         state.devices.front().removed_us = true;
         return node_state_to_value(state);
       }},
      {"discovered-none", [] { return discovered_devices_to_value({}); }},
      {"discovered",
       [] {
         // The first device has two addresses and true, the second an empty list and false, so an
         // empty address list is shown next to a filled one.
         return discovered_devices_to_value(
             {{kPhone, "Pixel", "Mdns", {"quic://192.0.2.7:47821", "tcp://192.0.2.7:47822"}, true},
              {kTablet, "Tab", "Beacon", {}, false}});
       }},
      {"pairing-offer",
       [] {
         // The SVG text holds double quotes, which must be escaped inside a JSON string.
         return pairing_offer_to_value(
             {"vhb://pair?o=AAEC", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", 1'700'000'300, "123 456"});
       }},
      {"pair-with", [] { return trusted_device_to_value(paired_phone()); }},
      {"presence-lock-none", [] { return presence_lock_to_value(std::nullopt); }},
      {"presence-lock",
       [] {
         return presence_lock_to_value(presence::PresenceLock{kPhone, 60});
       }},
      {"lock-device-no-note",
       [] {
         return lock_result_to_value({true, std::nullopt});
       }},
      {"lock-device-note",
       [] {
         return lock_result_to_value({false, "screen already locked"});
       }},
      // ---- transfers, drop box and clipboard --------------------------------
      {"send-files-nothing-saved", [] { return transfer_summary_to_value(summary({})); }},
      {"send-files",
       [] {
         return transfer_summary_to_value(summary({"D:/in/a.txt", "D:/in/b c.txt"}));
       }},
      {"transfer-history-empty", [] { return transfer_records_to_value({}); }},
      {"transfer-history",
       [] {
         // A finished and a failed record side by side: the first has no error text, the second
         // has one and is therefore marked failed.
         return transfer_records_to_value({transfer_record(1, std::nullopt), transfer_record(2, "peer went away")});
       }},
      {"transfer-history-250-files", [] { return transfer_records_to_value({transfer_record(250, std::nullopt)}); }},
      {"my-drop-empty", [] { return drop_items_to_value({}); }},
      {"my-drop", [] { return drop_items_to_value(drop_items()); }},
      {"clipboard-history-empty", [] { return clipboard_history_to_value({}); }},
      {"clipboard-history", [] { return clipboard_history_to_value(clipboard_items()); }},
      // ---- files, search, printing and certificates --------------------------
      {"browse-empty", [] { return file_entries_to_value({}); }},
      {"browse",
       [] {
         // A folder with a time and a file without one, so both entry types and the absent time
         // are covered.
         return file_entries_to_value({{"Photos", true, 0, 1'699'000'000}, {"a.txt", false, 12, std::nullopt}});
       }},
      {"search-one-device", [] { return search_hits_to_value(one_device_results()); }},
      {"search-one-device-no-hits",
       [] {
         return search_hits_to_value({{}, 0, true});
       }},
      {"search-all-devices-alone",
       [] {
         // The device answered but found nothing: the results are present and their hit list is
         // empty. The next case has a device with no results at all and an error text instead.
         return search_results_to_value({{kMe, "Desk", true, plus::SearchResults{{}, 3, false}, std::nullopt}});
       }},
      {"search-all-devices",
       [] {
         return search_results_to_value({{kMe, "Desk", true, one_device_results(), std::nullopt},
                                         {kPhone, "Pixel", false, std::nullopt, "timed out"}});
       }},
      {"print-file",
       [] {
         return print_result_to_value({true, "job-17", "Office", "printed", {"copies=2"}, {"duplex"}});
       }},
      {"print-file-no-job",
       [] {
         return print_result_to_value({false, std::nullopt, "Office", "offline", {}, {}});
       }},
      {"list-printers-no-recommendation",
       [] {
         return printers_to_value({true, {printer("Office", true, std::nullopt, std::nullopt)}, std::nullopt});
       }},
      {"list-printers",
       [] {
         // Only four options are set. The others keep their defaults, so the expected text also
         // depends on the defaults of PrintOptions.
         print::PrintOptions options;
         options.printer = "Office";
         options.copies = 2;
         options.duplex = print::DuplexMode::long_edge;
         options.pages_per_sheet = 2;
         return printers_to_value(
             {true,
              {printer("Office", true, true, true), printer("Hall", false, false, std::nullopt)},
              print::PrintRecommendation{"Office", options, {"default_printer", "long_document_2_up"}}});
       }},
      {"list-printers-none",
       [] {
         return printers_to_value({false, {}, std::nullopt});
       }},
      {"local-certs",
       [] {
         return local_certs_to_value(
             {{"0123456789abcdef", "yessign", "cn=Hong Gildong", "cn=Hong Gildong,ou=x", 1'800'000'000},
              {"fedcba9876543210", "signkorea", "old", "cn=old", std::nullopt}});
       }},
      {"send-cert",
       [] {
         return cert_install_to_value({"/sdcard/NPKI/yessign/USER/x", std::nullopt, false});
       }},
      {"send-cert-replaced",
       [] {
         return cert_install_to_value({"/sdcard/NPKI/yessign/USER/x", "older set", true});
       }},
      // ---- backup, sync, find, share links, previews, folders and snippets ----
      {"backup-nothing-offered",
       [] {
         return backup_result_to_value({0, 0, 0, 0, "DCIM"});
       }},
      {"backup",
       [] {
         return backup_result_to_value({5, 3, 2, 123'456, "Pictures/VantlerHub/Desk"});
       }},
      {"sync-now",
       [] {
         return sync_stats_to_value({"Work", 2, 1, 0, {"plan.docx"}, 4096});
       }},
      {"find-device-no-location",
       [] {
         return device_location_to_value({true, std::nullopt, "ringing"});
       }},
      {"find-device",
       [] {
         // 2.1F is not exact either; as a double it prints as 2.0999999046325684, so the case
         // shows how the writer treats a float.
         return device_location_to_value(
             {false, feature::Location{37.5665, 126.978, 2.1F, 1'700'000'001}, std::nullopt});
       }},
      {"find-device-nan-latitude",
       [] {
         // Two values without a JSON form in one record. If the writer reports an error, the
         // expected text also fixes which field it meets first.
         return device_location_to_value({true, feature::Location{kNaN, kInf, 2.1F, 7}, std::nullopt});
       }},
      {"create-share-link",
       [] {
         return share_link_to_value({"s-1", "https://share.vhb.invalid/#s-1.key", 1'700'000'300});
       }},
      {"document-preview-nothing", [] { return preview_content_to_value({}); }},
      {"document-preview",
       [] {
         return preview_content_to_value({"Dear Anna,", "iVBORw0KGgo=", "image/png"});
       }},
      {"shared-folders-empty", [] { return folders_to_value(std::vector<plus::SharedFolder>{}); }},
      {"shared-folders",
       [] {
         // The vector type is spelled out because a bare list of two strings does not say whether
         // SharedFolder or SyncFolder is meant.
         return folders_to_value(std::vector<plus::SharedFolder>{{"Docs", "C:/Users/u/Documents"}});
       }},
      {"sync-folders",
       [] {
         return folders_to_value(std::vector<plus::SyncFolder>{{"Work", "D:/Work"}, {"Notes", "D:/Notes"}});
       }},
      {"snippets-empty", [] { return snippets_to_value({}); }},
      {"snippets",
       [] {
         // The second text contains a line break, which JSON must write as an escape. The entries
         // run from the later time to the earlier.
         return snippets_to_value({{"n2", "Address", "Seoul", 1'700'000'002, false},
                                   {"n1", "Greeting", "Hello\nthere", 1'700'000'001, false}});
       }},
      {"save-snippet",
       [] {
         return snippet_to_value({"n3", "Phone", "010-0000-0000", 1'700'000'003, false});
       }},
      {"fetch-shared", [] { return path_to_value("D:/in/report.pdf"); }},
      {"transfer-history-status",
       [] {
         // The nested braces become an object because each inner pair starts with a string;
         // otherwise nlohmann::json would build an array.
         return json_to_value(nlohmann::json{{"enabled", true}, {"entries", 12}});
       }},
      {"camera-webcam-url", [] { return Reply(string_to_value("http://127.0.0.1:51234/cam-1.mjpg")); }},
      // ---- team policy and audit -----------------------------------------------
      {"policy-not-enrolled",
       [] {
         return policy_status_to_value({policy::Policy{}, {}, std::nullopt, false});
       }},
      {"policy-enrolled",
       [] {
         return policy_status_to_value({team_policy(),
                                        {"policy.json: unknown capability `fax`"},
                                        policy::Enrollment{"Example Corp", "MCowBQYDK2VwAyEA", 1'700'000'000},
                                        true});
       }},
      {"team-enroll",
       [] {
         return enrollment_to_value({"Example Corp", "MCowBQYDK2VwAyEA", 1'700'000'000});
       }},
      {"team-apply", [] { return policy_to_value(team_policy()); }},
      {"audit-recent-empty", [] { return audit_entries_to_value({}); }},
      {"audit-recent",
       [id] {
         // The three details are an object, a plain number and null, so the entry is shown to
         // carry any JSON shape. Entries run from the highest seq down.
         return audit_entries_to_value({audit_entry(4, id, nlohmann::json{{"files", 2}, {"bytes", 30}}),
                                        audit_entry(3, std::nullopt, 3), audit_entry(2, std::nullopt, nullptr)});
       }},
      {"audit-verify-intact",
       [] {
         return audit_verification_to_value({12, 1, std::nullopt});
       }},
      {"audit-verify-broken",
       [] {
         return audit_verification_to_value({3, 2, "entry 4 of audit-1.jsonl: hash does not match"});
       }},
      // ---- pushes ----------------------------------------------------------------
      {"push-pairing-request",
       [] {
         return push(AgentEvent::PairingRequest{7, phone(), "123456"});
       }},
      {"push-pairing-resolved",
       [] {
         return push(AgentEvent::PairingResolved{7, true});
       }},
      {"push-consent-request-no-detail",
       [] {
         return push(AgentEvent::ConsentRequest{8, phone(), Capability::RemoteInput, std::nullopt});
       }},
      {"push-consent-request",
       [] {
         return push(AgentEvent::ConsentRequest{9, phone(), Capability::FileTransfer, "2 files, 3 MB"});
       }},
      {"push-consent-resolved",
       [] {
         // Carries the same number, 9, as the file transfer request above, which is how an answer
         // is matched to its question.
         return push(AgentEvent::ConsentResolved{9, false});
       }},
      {"push-camera-frame-0", [] { return push(frame(0)); }},
      {"push-camera-frame-1", [] { return push(frame(1)); }},
      {"push-camera-frame-2", [] { return push(frame(2)); }},
      {"push-camera-frame-3", [] { return push(frame(3)); }},
      {"push-session-ended",
       [] {
         return push(AgentEvent::SessionEnded{"cam-1", "camera closed"});
       }},
      {"push-node-event-paired",
       [] {
         return node_push(E::Paired{phone(), "654321"});
       }},
      {"push-node-event-session-up",
       [] {
         return node_push(E::SessionUp{kPhone, TransportKind::WebRtc});
       }},
      {"push-node-event-device-state",
       [] {
         // The third value is left at its default here and set to true in the next case, so the
         // pair shows what that flag adds.
         return node_push(E::DeviceState{kPhone, ConnectionState::Authenticating});
       }},
      {"push-node-event-device-state-removed-us",
       [] {
         return node_push(E::DeviceState{kPhone, ConnectionState::Disconnected, true});
       }},
      {"push-node-event-pairing-failed", [] { return node_push(E::PairingFailed{"codes did not match"}); }},
      {"push-node-event-screen-locked",
       [] {
         return node_push(E::ScreenLocked{std::nullopt, "presence device left"});
       }},
      {"push-node-event-transfer-done",
       [] {
         return node_push(E::TransferDone{kPhone, summary({"D:/in/a.txt"}), true});
       }},
      {"push-node-event-transfer-done-renamed",
       [] {
         auto report = summary({"D:/in/photo (1).jpg"});
         // The pair holds the wanted name and then the name used, and the second matches the end
         // of the path in the summary.
         report.renamed = {{"photo.jpg", "photo (1).jpg"}};
         return node_push(E::TransferDone{kPhone, std::move(report), true});
       }},
      {"push-node-event-transfer-progress-nan",
       [] {
         transfer::TransferProgress p{"t1", transfer::TransferDirection::receive, kPhone, "a.txt", 0, 1, 0, 10, 0,
                                      kNaN};
         return node_push(p);
       }},
      {"push-node-event-transfer-progress-infinite",
       [] {
         // The counterpart of the NaN case: sending instead of receiving, 10 of 10 instead of 0 of
         // 10, and infinity in the last field.
         transfer::TransferProgress p{"t1", transfer::TransferDirection::send, kPhone, "a.txt", 1, 1, 10, 10, 0, kInf};
         return node_push(p);
       }},
      {"push-node-event-notification-no-category",
       [] {
         return node_push(E::NotificationReceived{kPhone, notification_without_category()});
       }},
      {"push-node-event-continue-nan-position",
       [] {
         // Fields are set by name, so those not mentioned keep their defaults and the NaN position
         // is the unusual value here.
         clipboard::ContinueContext c;
         c.type = clipboard::ContinueKind::media;
         c.source_device = kPhone;
         c.url = "https://video.example/v1";
         c.position = kNaN;
         c.timestamp = 1'700'000'000;
         return node_push(E::ContinueReceived{kPhone, c});
       }},
  };
}

}  // namespace vhb::agent::test
