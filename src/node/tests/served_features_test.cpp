// Feature streams served by a started node, where the node's own parts make
// the difference: its policy hooks in front of the providers, its file of
// shared folders, its certificate list, and a second node across TCP.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clipboard/clipboard_history.hpp"
#include "clipboard/clipboard_item.hpp"
#include "clipboard/url_open.hpp"
#include "codec/api.hpp"
#include "feature/handover_streams.hpp"
#include "feature/push_streams.hpp"
#include "feature/tests/cert_doubles.hpp"
#include "feature/tests/handover_doubles.hpp"
#include "node/shared_folders.hpp"
#include "node/tests/node_fixture.hpp"
#include "plus/cert_sets.hpp"
#include "plus/search_results.hpp"
#include "session/feature_stream.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::node::test {
namespace {

namespace fs = std::filesystem;
using clipboard::ClipboardContent;
using clipboard::ClipboardItem;
using feature::FeatureCall;
using feature::test::FolderLocator;
using feature::test::made_cert;
using feature::test::outgoing;
using feature::test::Outgoing;
using feature::test::receive_all;
using feature::test::Received;
using feature::test::ScriptedBackup;
using feature::test::ScriptedChecks;
using feature::test::ScriptedIndex;
using protocol::Capability;
using protocol::MessageType;

const std::string kCard = "4111 1111 1111 1111";
// The sender gets this text word for word after the peer-error prefix, so a change in the policy's
// wording shows up here.
const std::string kCardRefusal = "blocked by your organisation's policy (card number)";

// Picks one kind out of the event variant: get_if gives null for the others, which are skipped.
// The order of arrival is kept, and an empty result means that no such event was seen.
template <class E>
std::vector<E> events_of_kind(const std::vector<NodeEvent>& events) {
  std::vector<E> found;
  for (const auto& e : events) {
    if (const auto* v = std::get_if<E>(&e.value)) found.push_back(*v);
  }
  return found;
}

// One stream of a pipe pair served by beta's node for alpha, and beta's
// events meanwhile.
class NodeServedStreams : public TwoNodes {
 protected:
  // The handler runs under beta's own feature context with alpha as the peer, so beta's policy and
  // event channel take part. The test names the handler itself, so no dial or dispatcher is
  // involved.
  feature::test::Received exchange(Capability kind, std::vector<Outgoing> requests,
                                   const feature::FeatureHandler& serve) {
    return feature::test::serve_exchange(ioc, b.node->feature_context(), a.info, kind, std::move(requests), serve);
  }
  // Subscribes before run, so nothing published during it is missed. The events are drained just
  // once afterwards, so a handler has to publish before run returns.
  std::vector<NodeEvent> events_of(const std::function<void()>& run) {
    auto events = b.node->subscribe();
    run();
    return drain(events);
  }

  ScriptedChecks checks;
  std::shared_ptr<clipboard::ClipboardHistory> history =
      std::make_shared<clipboard::ClipboardHistory>(50, clipboard::kClipboardHistoryBytes, true);
  std::shared_ptr<ScriptedIndex> index = std::make_shared<ScriptedIndex>();
};

// Checks that a refusal stops the content but not the news of it: the sender gets an error, inbox
// and history stay empty, and one event is still published.
TEST_F(NodeServedStreams, ContentThePolicyRefusesIsAnnouncedButNotRecorded) {
  policy::Policy blocking;
  blocking.clipboard_block = {"card"};
  // Replaces the policy of a node that is already running; the stream served next has to follow it
  // without a restart.
  b.node->policy.replace(blocking);
  const ClipboardItem card{{ClipboardContent::Text{"pay with " + kCard}}, 1, false};
  Received received;
  const auto events = events_of([&] {
    received = exchange(Capability::Clipboard, {outgoing(MessageType::Clipboard, card)}, [&](FeatureCall& call) {
      return feature::serve_clipboard_stream(call, *b.node->features.services.clipboard_sink, checks, history);
    });
  });
  // The error comes first and the stream then ends, with no Ack. An Ack here would tell the sender
  // that the content was taken.
  EXPECT_EQ(received.seen, (std::vector<std::string>{feature::test::kPeerInternal + kCardRefusal, "end"}));
  EXPECT_TRUE(b.inbox->clipboard_items().empty());
  EXPECT_TRUE(history->entries().empty());
  EXPECT_EQ(events_of_kind<NodeEvent::ClipboardReceived>(events).size(), 1u);
}

// Whole exchanges between the two nodes over TCP, through the dispatcher.
TEST_F(NodeServedStreams, ALinkAndAClipboardPushAcrossTwoNodes) {
  // The double is a member of the fixture, so the shared pointer gets a deleter that does nothing.
  // The fixture's own members are destroyed before its base, which holds the nodes, so this
  // pointer is reset at the end of the test.
  b.node->features.handover.clipboard_checks = std::shared_ptr<feature::ClipboardChecks>(&checks, [](auto*) {});
  b.node->features.handover.clipboard_history = history;
  auto b_events = b.node->subscribe();
  // The link carries characters to be cleaned: the spaces around the address are trimmed, and the
  // tab inside "P\tage" is dropped, which gives "Page".
  const struct {
    Capability kind;
    Outgoing request;
  } pushes[] = {
      {Capability::Url, outgoing(MessageType::UrlOpen, clipboard::UrlOpen{" https://a.example/p ", "P\tage"})},
      {Capability::Clipboard,
       outgoing(MessageType::Clipboard, ClipboardItem{{ClipboardContent::Text{"copied"}}, 9, false})},
  };
  for (const auto& push : pushes) {
    auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, push.kind));
    ASSERT_TRUE(session) << session.error().display();
    // The lambda captures nothing and takes its inputs by value, so they live in the coroutine
    // frame. Captures would live in the lambda object, which is a temporary here.
    auto seen = testing::block_on_real(
        ioc, [](session::Session s, Capability kind, Outgoing request) -> rt::Task<std::vector<std::string>> {
          auto stream = co_await session::open_feature_stream(s, kind);
          // A failure to open is returned as an ordinary entry, so the comparison below fails with
          // the reason in its output.
          if (!stream) co_return std::vector<std::string>{"open: " + stream.error().display()};
          (void)co_await stream->writer().send_payload(request.ty, request.payload);
          (void)co_await stream->finish();
          // The sending half is finished before this, so the handler sees the end of the requests
          // while its answers are collected.
          auto received = co_await receive_all(*stream);
          co_return received.seen;
        }(*session, push.kind, push.request));
    EXPECT_EQ(seen, (std::vector<std::string>{"Ack", "end"})) << codec::wire_name(push.kind);
  }
  std::vector<NodeEvent> events;
  // The Ack may arrive before the event has been seen here, so this polls. Each drain empties the
  // receiver, hence the list that grows across polls. The clipboard push is the second one, so
  // waiting for its event also covers the link's.
  testing::run_until_real(ioc, [&] {
    for (auto& e : drain(b_events)) events.push_back(e);
    return events_of_kind<NodeEvent::ClipboardReceived>(events).size() == 1;
  });
  const auto urls = events_of_kind<NodeEvent::UrlReceived>(events);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].url, "https://a.example/p");
  ASSERT_EQ(b.inbox->links().size(), 1u);
  EXPECT_EQ(b.inbox->links()[0].title, "Page");
  ASSERT_EQ(history->entries().size(), 1u);
  EXPECT_EQ(b.inbox->clipboard_items().at(0).content, (ClipboardContent{ClipboardContent::Text{"copied"}}));
  // Beta lets go of the borrowed double while the fixture still owns it.
  b.node->features.handover.clipboard_checks.reset();
  b.node->features.handover.clipboard_history.reset();
}

// Alpha asks and beta serves, so the grant is given on beta, for alpha.
TEST_F(NodeServedStreams, ASearchAcrossTwoNodesUsesTheSharedFoldersOfTheMoment) {
  ASSERT_TRUE(
      testing::block_on_real(ioc, b.node->set_grant(a.info.device_id, Capability::Search, trust::Grant::Allow)));
  b.node->features.handover.search_index = index;
  // The list is stored the way set_shared_folders stores it; the search reads it from there.
  std::filesystem::create_directories(b.dir / "docs");
  std::filesystem::create_directories(b.dir / "music");
  // Written after beta has started, so a list read once at startup would not hold these two
  // folders.
  ASSERT_TRUE(store_shared_folders(b.data_dir(), {{"docs", b.dir / "docs"}, {"music", b.dir / "music"}}));
  auto b_events = b.node->subscribe();
  auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::Search));
  ASSERT_TRUE(session) << session.error().display();
  auto received = testing::block_on_real(ioc, [](session::Session s) -> rt::Task<Received> {
    Received out;
    auto stream = co_await session::open_feature_stream(s, Capability::Search);
    if (!stream) {
      out.seen.push_back("open: " + stream.error().display());
      co_return out;
    }
    const plus::SearchQuery query{"report", 3};
    (void)co_await stream->send(MessageType::SearchQuery, query);
    (void)co_await stream->finish();
    out = co_await receive_all(*stream);
    co_return out;
  }(*session));
  // The index is taken back before the first assertion on the results, since a failing ASSERT
  // leaves the test at once.
  b.node->features.handover.search_index.reset();
  EXPECT_EQ(received.seen, (std::vector<std::string>{"SearchResults", "end"}));
  ASSERT_EQ(received.payloads.size(), 1u);
  auto results = codec::from_cbor<plus::SearchResults>(received.payloads[0]);
  ASSERT_TRUE(results);
  EXPECT_EQ(results->hits.size(), 3u);
  // The last refresh was given both stored folders, which shows that the list was read for this
  // search.
  EXPECT_EQ(index->refreshed_folders.back(), 2u);
  std::vector<NodeEvent> events;
  testing::run_until_real(ioc, [&] {
    for (auto& e : drain(b_events)) events.push_back(e);
    return !events_of_kind<NodeEvent::SearchServed>(events).empty();
  });
  // A single event names alpha as the one who asked and gives the same 3 as the hits that were
  // sent.
  EXPECT_EQ(events_of_kind<NodeEvent::SearchServed>(events),
            (std::vector<NodeEvent::SearchServed>{{a.info.device_id, 3}}));
}

TEST_F(NodeServedStreams, TighteningThePolicyDuringABackupAppliesToTheNextFile) {
  ScriptedBackup service;
  // The third name has a zero-width space inside its extension. Compared as it stands it would not
  // equal "exe", so the expected refusal shows that the character is removed first, both for the
  // check and in the message.
  service.names = {"a.exe", "b.exe", "c.e\u200bxe"};
  // The first file has its verdict before this runs, and the later ones are judged under the new
  // policy. A policy copied at the start of the backup would let all three through.
  service.between = [&] {
    policy::Policy tight;
    tight.blocked_extensions = {"exe"};
    b.node->policy.replace(tight);
  };
  (void)exchange(Capability::PhotoBackup, {},
                 [&](FeatureCall& call) { return feature::serve_photo_backup_handover(call, service); });
  // An empty verdict lets the file through; a text is the reason for refusing it.
  EXPECT_EQ(service.verdicts,
            (std::vector<std::optional<std::string>>{std::nullopt, "b.exe: .exe files are blocked by your organisation",
                                                     "c.exe: .exe files are blocked by your organisation"}));
}

TEST_F(NodeServedStreams, LocalCertsListsTheLocatorsFolder) {
  testing::TempDir dir;
  const std::string cert = made_cert(dir / "cert.der");
  auto locator = std::make_shared<FolderLocator>();
  locator->folder = dir / "NPKI";
  // Swapped in on the running node: local_certs has to use the locator that is set when it is
  // called.
  b.node->features.services.cert_locator = locator;
  // The set sits three levels down, as issuer, USER and subject. The expected entry takes its
  // issuer, subject and id from these folder names.
  const auto set = dir / "NPKI" / "yessign" / "USER" / "cn=ABC()001,ou=x";
  fs::create_directories(set);
  testing::write_file(set / "signCert.der", cert);
  testing::write_file(set / "signPri.key", "k");
  const auto found = b.node->local_certs();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].cert, (plus::LocalCert{plus::cert_id("yessign", "cn=ABC()001,ou=x"), "yessign", "cn=ABC()001,ou=x",
                                            "ABC", 1'893'456'000}));
  EXPECT_EQ(found[0].path, set);
  locator->folder.reset();
  // Checks only that this set is gone, so entries found elsewhere would not fail the test.
  for (const auto& f : b.node->local_certs()) EXPECT_NE(f.path, set);
}

}  // namespace
}  // namespace vhb::node::test
