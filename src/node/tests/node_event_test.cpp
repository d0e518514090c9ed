/*
 * Checks the JSON form of node events, the broadcast channel that carries them, and the relays
 * that turn transfer reports and discovery sightings into them. One table of events feeds both
 * JSON writers and must reach each variant. The channel tests use numbered events to show which
 * ones a subscriber gets. The relay tests spawn coroutines on an io_context with a test clock; a
 * spawned relay makes no progress until settle(), run() or run_until() drives that context, so
 * results are read after one of them.
 */
#include "node/node_event.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "identity/tests/device_ids.hpp"
#include "node/event_relays.hpp"
#include "rt/clock.hpp"
#include "rt/event.hpp"
#include "testing/drive.hpp"

namespace vhb::node {
// Helpers of this file only (the test files share a unity unit).
namespace node_event_tests {
namespace {

using identity::DeviceId;

// The encoded forms of these two ids are written out in expand(), so a change to either fill value
// needs a new text there.
const DeviceId kA = testing::filled_device_id(0x00);
const DeviceId kB = testing::filled_device_id(0xFF);

// Expected texts name the two ids as $A and $B.
std::string expand(std::string text) {
  // The replacements include the JSON quotes, so the expected texts write $A and $B without any.
  const std::pair<std::string, std::string> subs[] = {{"$A", "\"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A\""},
                                                      {"$B", "\"99999-99999-99999-99999-99999-6\""}};
  // Each search resumes after the text just inserted, so inserted text is never scanned again and
  // the loop ends.
  for (const auto& [from, to] : subs)
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

identity::DeviceInfo desk() {
  identity::DeviceInfo info;
  info.device_id = kA;
  info.device_type = identity::DeviceType::Laptop;
  info.platform = identity::Platform::Linux;
  info.device_name = "Desk";
  // With all bits set, each full group of six bits is 63, which base64url writes as "_". Four bits
  // remain at the end; padded with two zeros they are 111100, or 60, written as "8". That gives
  // the public_key text expected in json_cases().
  info.public_key.fill(0xFF);
  info.created_at = 1'700'000'000;
  return info;
}

// The fields follow n, so reports can be told apart: n = 2 gives the id "t2", two files done and
// 200 of 300 bytes. The rate is passed separately so the JSON cases can use values that are not
// finite.
transfer::TransferProgress progress(std::uint64_t n, transfer::TransferDirection direction, double rate) {
  transfer::TransferProgress p;
  p.transfer_id = "t" + std::to_string(n);
  p.direction = direction;
  p.peer = kB;
  p.current_file = "docs/a.txt";
  p.files_done = n;
  p.files_total = 3;
  p.bytes_done = 100 * n;
  p.bytes_total = 300;
  p.resumed_from = 7;
  p.bytes_per_sec = rate;
  return p;
}

// An event with its expected text, in which ids are still $A and $B until expand() fills them in.
struct JsonCase {
  NodeEvent event;
  std::string json;
};

// Holds at least one row for each variant, which the test below enforces. Extra rows show optional
// fields both absent and present, and transfer rates that JSON cannot express. A new variant needs
// a row here.
std::vector<JsonCase> json_cases() {
  using E = NodeEvent;
  using transfer::TransferDirection;
  transfer::TransferSummary summary{"tid", 2, 1024, 0, 1500, {"/home/u/x.txt", "/home/u/y.txt"}};
  clipboard::ContinueContext context;
  context.type = clipboard::ContinueKind::pdf;
  context.source_device = kB;
  context.document_id = "manual.pdf";
  context.page = 12;
  context.position = 0.25;
  context.timestamp = 1'700'000'100;
  // The fields are given by position. The two absent ones are the body and the category, and the
  // expected text shows both as null instead of leaving the keys out.
  feature::Notification note{"Chat", "org.chat", "Ann", std::nullopt, 99, "k1", true, std::nullopt};
  // JSON has no number for infinity or NaN, so bytes_per_sec is expected as null for both.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Progress fields stand directly beside "event", while a finished transfer nests its summary
  // under "report". Spelling differs between enumerations: the connection state is in capitals,
  // the transport in lower case with underscores.
  return {
      {{E::Paired{desk(), "123456"}},
       R"({"device":{"created_at":1700000000,"device_id":$A,"device_name":"Desk","device_type":"laptop",)"
       R"("platform":"linux","public_key":"__________________________________________8"},"event":"paired",)"
       R"("sas":"123456"})"},
      {{E::PairingFailed{"codes differ"}}, R"({"event":"pairing_failed","reason":"codes differ"})"},
      {{E::DeviceState{kB, connection::ConnectionState::Reconnecting}},
       R"({"device":$B,"event":"device_state","state":"RECONNECTING"})"},
      {{E::SessionUp{kB, transport::TransportKind::Usb}}, R"({"device":$B,"event":"session_up","transport":"usb"})"},
      {{E::SessionUp{kB, transport::TransportKind::WebRtc}},
       R"({"device":$B,"event":"session_up","transport":"web_rtc"})"},
      {{E::SessionDown{kB, "shutting down"}}, R"({"device":$B,"event":"session_down","reason":"shutting down"})"},
      {{E::Discovered{kB, "Phone"}}, R"({"device":$B,"event":"discovered","name":"Phone"})"},
      {{progress(1, TransferDirection::send, 1.5)},
       R"({"bytes_done":100,"bytes_per_sec":1.5,"bytes_total":300,"current_file":"docs/a.txt",)"
       R"("direction":"send","event":"transfer_progress","files_done":1,"files_total":3,"peer":$B,)"
       R"("resumed_from":7,"transfer_id":"t1"})"},
      {{progress(2, TransferDirection::receive, inf)},
       R"({"bytes_done":200,"bytes_per_sec":null,"bytes_total":300,"current_file":"docs/a.txt",)"
       R"("direction":"receive","event":"transfer_progress","files_done":2,"files_total":3,"peer":$B,)"
       R"("resumed_from":7,"transfer_id":"t2"})"},
      {{progress(0, TransferDirection::send, nan)},
       R"({"bytes_done":0,"bytes_per_sec":null,"bytes_total":300,"current_file":"docs/a.txt",)"
       R"("direction":"send","event":"transfer_progress","files_done":0,"files_total":3,"peer":$B,)"
       R"("resumed_from":7,"transfer_id":"t0"})"},
      {{E::TransferDone{kB, summary, true}},
       R"({"event":"transfer_done","incoming":true,"peer":$B,"report":{"bytes":1024,"elapsed_ms":1500,)"
       R"("files":2,"resumed_bytes":0,"saved_paths":["/home/u/x.txt","/home/u/y.txt"],"transfer_id":"tid"}})"},
      {{E::TransferFailed{kB, "cancelled", false}},
       R"({"error":"cancelled","event":"transfer_failed","incoming":false,"peer":$B})"},
      {{E::ClipboardReceived{kB, "html"}}, R"({"event":"clipboard_received","from":$B,"kind":"html"})"},
      {{E::UrlReceived{kB, "https://example.org/a"}},
       R"({"event":"url_received","from":$B,"url":"https://example.org/a"})"},
      {{E::ContinueReceived{kB, context}},
       R"({"context":{"document_id":"manual.pdf","page":12,"position":0.25,"selection":null,)"
       R"("source_device":$B,"timestamp":1700000100,"title":null,"type":"pdf","url":null},)"
       R"("event":"continue_received","from":$B})"},
      {{E::DropReceived{kB, 4}}, R"({"event":"drop_received","from":$B,"items":4})"},
      {{E::FeatureRefused{kB, "print", "not granted"}},
       R"({"event":"feature_refused","feature":"print","from":$B,"reason":"not granted"})"},
      {{E::NotificationReceived{kB, note}},
       R"({"event":"notification_received","from":$B,"notification":{"app":"Chat","app_id":"org.chat",)"
       R"("body":null,"can_reply":true,"category":null,"key":"k1","posted_at":99,"title":"Ann"}})"},
      {{E::NotificationReplied{kB, "k1"}}, R"({"event":"notification_replied","from":$B,"key":"k1"})"},
      {{E::NotificationDismissed{kB, "k2"}}, R"({"event":"notification_dismissed","from":$B,"key":"k2"})"},
      {{E::RemoteInputActive{kB, true}}, R"({"active":true,"event":"remote_input_active","from":$B})"},
      {{E::CameraActive{kB, false}}, R"({"active":false,"event":"camera_active","from":$B})"},
      {{E::SharedFileServed{kB, "Music/a.mp3", 5000}},
       R"({"bytes":5000,"event":"shared_file_served","from":$B,"path":"Music/a.mp3"})"},
      {{E::PrintReceived{kB, "a.pdf", "Office", true, "sent"}},
       R"({"document":"a.pdf","event":"print_received","from":$B,"message":"sent","ok":true,"printer":"Office"})"},
      {{E::CertReceived{kB, "CN=me", "CN=ca", "/certs/me.pem", std::nullopt, false}},
       R"({"already":false,"ca":"CN=ca","event":"cert_received","from":$B,"path":"/certs/me.pem",)"
       R"("replaced":null,"subject":"CN=me"})"},
      {{E::CertReceived{kB, "CN=me", "CN=ca", "/certs/me.pem", "/certs/old.pem", true}},
       R"({"already":true,"ca":"CN=ca","event":"cert_received","from":$B,"path":"/certs/me.pem",)"
       R"("replaced":"/certs/old.pem","subject":"CN=me"})"},
      {{E::BackupReceived{kB, 3, 1, 9000, "Photos"}},
       R"({"bytes":9000,"event":"backup_received","folder":"Photos","from":$B,"saved":3,"skipped":1})"},
      {{E::BackupProgress{kB, 5, 8}}, R"({"done":5,"event":"backup_progress","peer":$B,"total":8})"},
      {{E::FindRequested{kB, true, false, std::nullopt}},
       R"({"event":"find_requested","from":$B,"locate":false,"message":null,"ring":true})"},
      {{E::FindRequested{kB, false, true, "call me"}},
       R"({"event":"find_requested","from":$B,"locate":true,"message":"call me","ring":false})"},
      {{E::SyncCompleted{kB, "Notes", 1, 2, 3, {"a.md", "b.md"}, true}},
       R"({"conflicts":["a.md","b.md"],"deleted":3,"event":"sync_completed","folder":"Notes","incoming":true,)"
       R"("peer":$B,"received":2,"sent":1})"},
      {{E::SnippetsSynced{kB, 6}}, R"({"changed":6,"event":"snippets_synced","peer":$B})"},
      {{E::ScreenLocked{std::nullopt, "presence device left"}},
       R"({"by":null,"event":"screen_locked","reason":"presence device left"})"},
      {{E::ScreenLocked{kB, "requested"}}, R"({"by":$B,"event":"screen_locked","reason":"requested"})"},
      {{E::ShareProgress{"s1", 10, 20}}, R"({"event":"share_progress","id":"s1","sent":10,"total":20})"},
      {{E::ShareFinished{"s1", true, std::nullopt, 20}},
       R"({"bytes":20,"error":null,"event":"share_finished","id":"s1","ok":true})"},
      {{E::ShareFinished{"s2", false, "expired", 0}},
       R"({"bytes":0,"error":"expired","event":"share_finished","id":"s2","ok":false})"},
      {{E::SearchServed{kB, 11}}, R"({"event":"search_served","from":$B,"hits":11})"},
  };
}

TEST(NodeEventJson, EveryVariantIsWrittenWithItsKeysInByteOrder) {
  // One flag for each variant, set by the variant's index. The loop at the end names any variant
  // that the table leaves out.
  std::vector<bool> covered(kNodeEventVariants, false);
  for (const auto& c : json_cases()) {
    SCOPED_TRACE(std::string(node_event_name(c.event)));
    covered[c.event.value.index()] = true;
    EXPECT_EQ(node_event_text(c.event), expand(c.json));
    const auto value = node_event_json(c.event);
    ASSERT_TRUE(value) << value.error().display();
    // The text comparison above fixes the order of the keys. This one compares parsed values,
    // where key order plays no part, and shows that node_event_json agrees with the text.
    EXPECT_TRUE(*value == nlohmann::json::parse(expand(c.json)));
  }
  for (std::size_t i = 0; i < covered.size(); ++i) EXPECT_TRUE(covered[i]) << node_event_name(i);
}

// Names are looked up by variant index, so this catches a variant inserted or moved in the middle
// of the type, which would shift the names after it.
TEST(NodeEventJson, VariantNamesFollowTheTypeOrder) {
  // Stops the test if the count changes, since the fixed indices below, up to 30, depend on it.
  ASSERT_EQ(kNodeEventVariants, 31u);
  EXPECT_EQ(node_event_name(0), "paired");
  EXPECT_EQ(node_event_name(6), "transfer_progress");
  EXPECT_EQ(node_event_name(17), "remote_input_active");
  EXPECT_EQ(node_event_name(27), "screen_locked");
  EXPECT_EQ(node_event_name(30), "search_served");
  EXPECT_EQ(node_event_name(NodeEvent{NodeEvent::ShareProgress{}}), "share_progress");
}

TEST(NodeEventJson, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  const NodeEvent event{NodeEvent::PairingFailed{"bad \xff byte"}};
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the three bytes EF BF BD. The space
  // after each escape is needed: a \x escape takes as many hex digits as follow, and would swallow
  // the "b" of "byte".
  EXPECT_EQ(node_event_text(event), "{\"event\":\"pairing_failed\",\"reason\":\"bad \xef\xbf\xbd byte\"}");
}

// ---- the channel -----------------------------------------------------------

NodeEvent numbered(std::uint64_t n) { return NodeEvent{NodeEvent::DropReceived{kB, n}}; }

// Reads back the number that numbered() stored. For any other variant std::get throws, which fails
// the test.
std::uint64_t number_of(const NodeEvent& e) { return std::get<NodeEvent::DropReceived>(e.value).items; }

// send() returns how many receivers the event reached, here none. A later subscriber starts after
// the events already sent, so it finds the channel empty and sees only event 2.
TEST(NodeEventChannel, AnEventWithoutSubscribersIsLost) {
  NodeEventSender events(kNodeEventCapacity);
  EXPECT_EQ(events.send(numbered(1)), 0u);
  auto rx = events.subscribe();
  EXPECT_EQ(rx.try_recv().error().kind, rt::BroadcastError::Kind::empty);
  events.send(numbered(2));
  EXPECT_EQ(number_of(*rx.try_recv()), 2u);
}

TEST(NodeEventChannel, ASubscriberThatFellBehindByOneMissesOneThenReadsTheRest) {
  NodeEventSender events(kNodeEventCapacity);
  auto rx = events.subscribe();
  // One event more than the channel holds, so event 1 is pushed out before the receiver has read
  // anything.
  for (std::uint64_t n = 1; n <= kNodeEventCapacity + 1; ++n) events.send(numbered(n));
  auto first = rx.try_recv();
  ASSERT_FALSE(first);
  // The loss is reported once, with the number of events missed. The receiver then continues at
  // the oldest event still held, number 2.
  EXPECT_EQ(first.error(), (rt::BroadcastError{rt::BroadcastError::Kind::lagged, 1}));
  for (std::uint64_t n = 2; n <= kNodeEventCapacity + 1; ++n) {
    auto e = rx.try_recv();
    ASSERT_TRUE(e) << n;
    ASSERT_EQ(number_of(*e), n);
  }
  EXPECT_EQ(rx.try_recv().error().kind, rt::BroadcastError::Kind::empty);
}

// ---- relays ----------------------------------------------------------------

class RelayTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc;
  rt::TestClock clock;
  // Declared after the clock it refers to, so it is destroyed first and never outlives it.
  rt::ScopedClock use_clock{clock};
  template <class T>
  T run(rt::Task<T> task) {
    return testing::block_on(ioc, clock, std::move(task));
  }
  bool run_until(const std::function<bool()>& done) { return testing::run_until(ioc, clock, done); }
  // Runs whatever is ready, without moving the clock.
  void settle() {
    // An io_context that has run out of work is stopped, and poll() would then return without
    // running anything. restart() clears that state, so settle() can be called repeatedly.
    ioc.restart();
    ioc.poll();
  }
};

// Stops at the first error and drops it, whether the channel is empty, closed or reports missed
// events. A test that cares about the reason calls try_recv() once more afterwards.
std::vector<NodeEvent> drain(NodeEventReceiver& rx) {
  std::vector<NodeEvent> out;
  for (auto e = rx.try_recv(); e; e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

// Closing the queue must not discard what is already in it: the three reports are still published,
// in order, before the relay ends.
TEST_F(RelayTest, ProgressRelayPublishesEveryReportQueuedBeforeTheQueueWasDropped) {
  NodeEventSender events(kNodeEventCapacity);
  auto rx = events.subscribe();
  auto [tx, queue] = rt::unbounded_channel<transfer::TransferProgress>();
  for (std::uint64_t n = 1; n <= 3; ++n) ASSERT_TRUE(tx.offer(progress(n, transfer::TransferDirection::send, 1.0)));
  tx.reset();  // the transfer is long over before the relay runs
  // The sender is moved in, not copied, which leaves the relay as its only owner. The closed
  // channel checked at the end depends on this.
  run(relay_transfer_progress(std::move(events), std::move(queue)));

  const auto got = drain(rx);
  ASSERT_EQ(got.size(), 3u);
  for (std::uint64_t n = 1; n <= 3; ++n)
    EXPECT_EQ(got[n - 1], (NodeEvent{progress(n, transfer::TransferDirection::send, 1.0)}));
  // The relay held the only sender and released it when it ended.
  EXPECT_EQ(rx.try_recv().error().kind, rt::BroadcastError::Kind::closed);
}

// The relay must stay alive while the queue is empty but still has a sender, and end once the last
// one is gone.
TEST_F(RelayTest, ProgressRelayWaitsForReportsUntilTheLastSenderGoes) {
  NodeEventSender events(kNodeEventCapacity);
  auto rx = events.subscribe();
  auto [tx, queue] = rt::unbounded_channel<transfer::TransferProgress>();
  // The sender is copied here, so the test's own copy keeps the event channel open after the relay
  // ends.
  auto relay = rt::spawn(ioc.get_executor(), relay_transfer_progress(events, std::move(queue)));
  settle();
  EXPECT_FALSE(relay.is_finished());

  // A second sender for the same queue. Dropping the first one alone must not end the relay.
  auto second = tx;
  ASSERT_TRUE(tx.offer(progress(1, transfer::TransferDirection::receive, 2.0)));
  tx.reset();
  settle();
  EXPECT_FALSE(relay.is_finished());  // one sender is still there
  ASSERT_TRUE(second.offer(progress(2, transfer::TransferDirection::receive, 2.0)));
  second.reset();
  ASSERT_TRUE(run_until([&] { return relay.is_finished(); }));

  const auto got = drain(rx);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<NodeEvent::TransferProgress>(got[0].value).transfer_id, "t1");
  EXPECT_EQ(std::get<NodeEvent::TransferProgress>(got[1].value).transfer_id, "t2");
}

discovery::DiscoveryEvent found(const DeviceId& id, std::string name) {
  discovery::DiscoveryEvent::Found f;
  f.peer.info.device_id = id;
  f.peer.info.name = std::move(name);
  return {f};
}
discovery::DiscoveryEvent lost(const DeviceId& id) { return {discovery::DiscoveryEvent::Lost{id}}; }

// Repeated sightings of a device are not merged, and a loss publishes nothing, so the four
// discovery events below give three node events.
TEST_F(RelayTest, DiscoveryRelayAnnouncesEverySightingAndNothingForALoss) {
  rt::BroadcastSender<discovery::DiscoveryEvent> discovery_events(8);
  std::vector<NodeEvent> published;
  // The callback's result tells the relay whether the node is still there; true keeps it running.
  // It captures published by reference, so that vector is declared before the relay.
  auto relay = rt::spawn(ioc.get_executor(), relay_discovery_events(discovery_events.subscribe(), [&](NodeEvent e) {
                           published.push_back(std::move(e));
                           return true;
                         }));
  settle();
  discovery_events.send(found(kB, "Phone"));
  discovery_events.send(lost(kB));
  discovery_events.send(found(kB, "Phone"));
  discovery_events.send(found(kA, "Tablet"));
  ASSERT_TRUE(run_until([&] { return published.size() == 3; }));

  EXPECT_EQ(published[0], (NodeEvent{NodeEvent::Discovered{kB, "Phone"}}));
  EXPECT_EQ(published[1], (NodeEvent{NodeEvent::Discovered{kB, "Phone"}}));
  EXPECT_EQ(published[2], (NodeEvent{NodeEvent::Discovered{kA, "Tablet"}}));
  EXPECT_FALSE(relay.is_finished());

  // The discovery service going away closes its channel and ends the relay.
  discovery_events = rt::BroadcastSender<discovery::DiscoveryEvent>(8);
  ASSERT_TRUE(run_until([&] { return relay.is_finished(); }));
  EXPECT_EQ(published.size(), 3u);
}

// The relay learns that the node is gone only from the callback's result, so it ends at the next
// sighting and not at the moment the node goes.
TEST_F(RelayTest, DiscoveryRelayEndsAtTheFirstSightingAfterTheNodeIsGone) {
  rt::BroadcastSender<discovery::DiscoveryEvent> discovery_events(8);
  bool node_alive = true;
  int calls = 0;
  auto relay = rt::spawn(ioc.get_executor(), relay_discovery_events(discovery_events.subscribe(), [&](NodeEvent) {
                           ++calls;
                           return node_alive;
                         }));
  // Sent before the relay has run at all. It is not lost, because subscribe() was already called
  // while the arguments for spawn were evaluated.
  discovery_events.send(found(kB, "Phone"));
  ASSERT_TRUE(run_until([&] { return calls == 1; }));
  EXPECT_FALSE(relay.is_finished());

  node_alive = false;
  discovery_events.send(found(kB, "Phone"));
  ASSERT_TRUE(run_until([&] { return relay.is_finished(); }));
  // The sighting that ends the relay is still handed to the callback, hence two calls for two
  // events.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(discovery_events.receiver_count(), 0u);  // its receiver went with it
}

TEST_F(RelayTest, DiscoveryRelaySkipsAMissReport) {
  rt::BroadcastSender<discovery::DiscoveryEvent> discovery_events(2);
  auto rx = discovery_events.subscribe();
  // The channel holds two events, so the third send pushes out "n0" before the relay starts. The
  // relay first gets a report of one missed event and has to carry on with "n1" and "n2".
  for (int i = 0; i < 3; ++i) discovery_events.send(found(kB, "n" + std::to_string(i)));
  std::vector<std::string> names;
  auto relay = rt::spawn(ioc.get_executor(), relay_discovery_events(std::move(rx), [&](NodeEvent e) {
                           names.push_back(std::get<NodeEvent::Discovered>(e.value).name);
                           return true;
                         }));
  // Replacing the sender closes the old channel. Events still held are delivered first, so the
  // relay ends only after both names have arrived.
  discovery_events = rt::BroadcastSender<discovery::DiscoveryEvent>(2);
  ASSERT_TRUE(run_until([&] { return relay.is_finished(); }));
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2"}));
}

// The reload waits for an event that is never set, so it can end only by being aborted. The
// stopper has to wait as well until the token is cancelled.
TEST_F(RelayTest, TrustReloadIsAbortedOnlyOnceTheNodeTokenIsCancelled) {
  rt::Event never;
  // The event is passed as a parameter and not captured. The lambda object is a temporary that is
  // gone once this statement ends, and a suspended coroutine using its captures would read freed
  // storage; the reference to never stays valid.
  auto reload = rt::spawn(ioc.get_executor(), [](rt::Event& e) -> rt::Task<void> { co_await e.wait(); }(never));
  rt::CancellationToken node_token;
  auto stopper = rt::spawn(ioc.get_executor(), abort_trust_reload_on_shutdown(node_token, reload));
  settle();
  EXPECT_FALSE(reload.is_finished());
  EXPECT_FALSE(stopper.is_finished());

  node_token.cancel();
  ASSERT_TRUE(run_until([&] { return reload.is_finished() && stopper.is_finished(); }));
  auto joined = run(reload.join());
  // Joining an aborted task gives an error in place of a result, which tells the abort apart from
  // a reload that finished by itself.
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), rt::JoinError::aborted);
}

}  // namespace
}  // namespace node_event_tests
}  // namespace vhb::node
