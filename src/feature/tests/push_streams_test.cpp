// Clipboard, link, continue and Ra Ruda pushes served by beta's feature
// context for alpha over pipe streams, with test doubles of the clipboard
// subsystem's checks and a real Ra Ruda store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clipboard/clipboard_history.hpp"
#include "clipboard/clipboard_item.hpp"
#include "clipboard/url_open.hpp"
#include "drop/drop_push.hpp"
#include "drop/drop_store.hpp"
#include "feature/file_receiver.hpp"
#include "feature/push_streams.hpp"
#include "feature/tests/handover_doubles.hpp"
#include "session/feature_stream.hpp"

namespace vhb::feature::test {
namespace {

using clipboard::ClipboardContent;
using clipboard::ClipboardItem;
using protocol::Capability;
using protocol::MessageType;

const std::string kCard = "4111 1111 1111 1111";
const std::string kCardRefusal = "blocked by your organisation's policy (card number)";

// Base of the push tests. The doubles live in the fixture and reach the serve functions by
// reference, so a test scripts a refusal or failure on them before an exchange and reads back
// afterwards what the stream did. They keep their state between the rows of a table, so the loops
// clear what they are going to compare.
class PushStreams : public HandoverStreams {
 protected:
  ScriptedChecks checks;
  std::shared_ptr<clipboard::ClipboardHistory> history =
      std::make_shared<clipboard::ClipboardHistory>(50, clipboard::kClipboardHistoryBytes, true);
  ScriptedSink sink;
};

TEST_F(PushStreams, ClipboardCases) {
  const ClipboardItem text{{ClipboardContent::Text{"hello"}}, 1'700'000'000, false};
  // The script element must go together with its content, while the plain-text alternative "hi!"
  // is passed on unchanged.
  const ClipboardItem html{{ClipboardContent::Html{"<b>hi</b><script>steal()</script>!", "hi!"}}, 5, false};
  // The last field marks the item as sensitive, which keeps it out of the history but not away
  // from the sink.
  const ClipboardItem secret{{ClipboardContent::Text{"pa55word"}}, 6, true};
  // refusal and sink_failure script the doubles; the later columns are what the sender saw, what
  // the sink was given, the number of history entries and the kinds announced. A refusal by
  // validation stops all of the later steps. A failing sink does not: the item is still recorded
  // and announced, and the sender gets an Internal error. A wrong first message brings no peer
  // error, and the sender just sees "failed".
  const struct {
    const char* name;
    Outgoing request;
    std::optional<std::string> refusal;
    std::optional<std::string> sink_failure;
    std::vector<std::string> seen;
    std::vector<ClipboardContent> applied;
    std::size_t recorded;
    std::vector<std::string> announced;
  } cases[] = {
      {"text", outgoing(MessageType::Clipboard, text), {}, {}, {"Ack", "end"}, {text.content}, 1, {"text"}},
      {"html reaches the sink sanitised",
       outgoing(MessageType::Clipboard, html),
       {},
       {},
       {"Ack", "end"},
       {ClipboardContent{ClipboardContent::Html{"<b>hi</b>!", "hi!"}}},
       1,
       {"html"}},
      {"refused by validation",
       outgoing(MessageType::Clipboard, text),
       "text too large (limit 1 MiB)",
       {},
       {kPeerBadRequest + "text too large (limit 1 MiB)", "end"},
       {},
       0,
       {}},
      {"a failing sink is still recorded",
       outgoing(MessageType::Clipboard, text),
       {},
       "clipboard is busy",
       {kPeerInternal + "clipboard is busy", "end"},
       {text.content},
       1,
       {"text"}},
      {"sensitive items are not recorded",
       outgoing(MessageType::Clipboard, secret),
       {},
       {},
       {"Ack", "end"},
       {secret.content},
       0,
       {"text"}},
      {"another message first",
       outgoing(MessageType::UrlOpen, clipboard::UrlOpen{"https://a.example/"}),
       {},
       {},
       {"failed"},
       {},
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    checks.content_refusal = c.refusal;
    sink.failure = c.sink_failure;
    // Sink and history outlive a row, so leftovers of the previous one would be counted again
    // here.
    sink.contents.clear();
    history->clear();
    Received received;
    const auto events = events_of([&] {
      received = exchange(Capability::Clipboard, {c.request},
                          [&](FeatureCall& call) { return serve_clipboard_stream(call, sink, checks, history); });
    });
    EXPECT_EQ(received.seen, c.seen);
    EXPECT_EQ(sink.contents, c.applied);
    ASSERT_EQ(history->entries().size(), c.recorded);
    if (c.recorded) {
      // Compared with what the sink got and not with the request, so in the HTML row the history
      // must hold the sanitised form. A row that sets recorded therefore needs an applied item, or
      // at(0) throws.
      EXPECT_EQ(history->entries()[0].item.content, c.applied.at(0));
      EXPECT_EQ(history->entries()[0].from, a.info.device_id);
    }
    std::vector<std::string> kinds;
    for (const auto& e : events_of_kind<ClipboardReceived>(events)) {
      EXPECT_EQ(e.from, a.info.device_id);
      kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, c.announced);
  }
}

TEST(LinkTitle, ControlsDroppedAndCutAt300Characters) {
  // The letter takes two bytes in UTF-8, so the 300 characters kept are 600 bytes; a cut at 300
  // bytes would keep 150 of them.
  std::string long_title;
  for (int i = 0; i < 500; ++i) long_title += "\u00e9";
  std::string kept;
  for (int i = 0; i < 300; ++i) kept += "\u00e9";
  // Line feeds are dropped here, unlike in notification text, and a title of controls alone
  // becomes an empty title, not none. The literal with \x85 is split before the d because a hex
  // escape takes in every hex digit that follows, so \x85d would be read as one escape.
  const struct {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"a\tb\nc\xc2\x85"
       "d\x7f",
       "abcd"},
      {"\t\n", ""},
      {long_title, kept},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_link_title(c.in), c.out) << c.in.value_or("(none)");
}

TEST_F(PushStreams, LinkCases) {
  const std::string long_title(500, 't');
  // opened lists what reached the opener, announced what was told on this device. Embedded
  // credentials keep a link out of both. A failing opener does not: the link is in both lists and
  // the sender gets an Internal error.
  const struct {
    const char* name;
    clipboard::UrlOpen request;
    std::optional<std::string> opener_failure;
    std::vector<std::string> seen;
    std::vector<std::pair<std::string, std::optional<std::string>>> opened;
    std::vector<std::string> announced;
  } cases[] = {
      {"normalised link and cleaned title",
       {" https://a.example/x ",
        "a\tb\nc\xc2\x85"
        "d"},
       {},
       {"Ack", "end"},
       {{"https://a.example/x", "abcd"}},
       {"https://a.example/x"}},
      {"title cut to 300 characters",
       {"https://a.example/", long_title},
       {},
       {"Ack", "end"},
       {{"https://a.example/", std::string(300, 't')}},
       {"https://a.example/"}},
      {"no title stays none",
       {"https://a.example/", std::nullopt},
       {},
       {"Ack", "end"},
       {{"https://a.example/", std::nullopt}},
       {"https://a.example/"}},
      {"embedded credentials",
       {"https://user:pw@a.example/", "t"},
       {},
       {kPeerBadRequest + "links with embedded credentials are refused", "end"},
       {},
       {}},
      {"opener fails",
       {"https://a.example/", std::nullopt},
       "no browser",
       {kPeerInternal + "no browser", "end"},
       {{"https://a.example/", std::nullopt}},
       {"https://a.example/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.failure = c.opener_failure;
    sink.links.clear();
    Received received;
    const auto events = events_of([&] {
      received = exchange(Capability::Url, {outgoing(MessageType::UrlOpen, c.request)},
                          [&](FeatureCall& call) { return serve_url_stream(call, sink, checks); });
    });
    EXPECT_EQ(received.seen, c.seen);
    EXPECT_EQ(sink.links, c.opened);
    std::vector<std::string> urls;
    for (const auto& e : events_of_kind<UrlReceived>(events)) urls.push_back(e.url);
    EXPECT_EQ(urls, c.announced);
    // A link that did not open is told on this device as well.
    std::vector<std::string> refusals;
    for (const auto& e : events_of_kind<FeatureRefused>(events)) refusals.push_back(e.feature + ": " + e.reason);
    // An opener failure gives one refusal, here "url: no browser". The row with embedded
    // credentials expects none, so that refusal is told to the sender alone.
    EXPECT_EQ(refusals,
              c.opener_failure ? std::vector<std::string>{"url: " + *c.opener_failure} : std::vector<std::string>{});
  }
}

TEST_F(PushStreams, ContinueCases) {
  // source_device has to name the device the stream comes from. The tab in the title is there to
  // be dropped: "Re\tport" must reach both the handler and the event as "Report".
  clipboard::ContinueContext from_peer;
  from_peer.type = clipboard::ContinueKind::pdf;
  from_peer.source_device = a.info.device_id;
  from_peer.document_id = "report.pdf";
  from_peer.title = "Re\tport";
  from_peer.page = 3;
  from_peer.timestamp = 1'700'000'000;
  clipboard::ContinueContext cleaned = from_peer;
  cleaned.title = "Report";
  clipboard::ContinueContext from_other = from_peer;
  from_other.source_device = b.info.device_id;
  // A handler failure leaves a context handled but not announced, unlike clipboard and link
  // pushes, which are announced even when the sink fails.
  const struct {
    const char* name;
    clipboard::ContinueContext context;
    std::optional<std::string> handler_failure;
    std::vector<std::string> seen;
    std::size_t handled;
    bool announced;
  } cases[] = {
      {"continued", from_peer, {}, {"Ack", "end"}, 1, true},
      {"made by another device",
       from_other,
       {},
       {kPeerBadRequest + "context was not made by the sending device", "end"},
       0,
       false},
      {"handler fails", from_peer, "viewer crashed", {kPeerInternal + "viewer crashed", "end"}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.failure = c.handler_failure;
    sink.contexts.clear();
    Received received;
    const auto events = events_of([&] {
      received = exchange(Capability::Continue, {outgoing(MessageType::Continue, c.context)},
                          [&](FeatureCall& call) { return serve_continue_stream(call, sink, checks); });
    });
    EXPECT_EQ(received.seen, c.seen);
    ASSERT_EQ(sink.contexts.size(), c.handled);
    if (c.handled) {
      EXPECT_EQ(sink.contexts[0], cleaned);
    }
    const auto announced = events_of_kind<ContinueReceived>(events);
    if (c.announced) {
      ASSERT_EQ(announced.size(), 1u);
      EXPECT_EQ(announced[0].context, cleaned);
      EXPECT_EQ(announced[0].from, a.info.device_id);
    } else {
      EXPECT_TRUE(announced.empty());
    }
  }
}

// Writes the named files into the store's folder as a transfer would; a name
// ending in "/" becomes a folder, which the store refuses to keep.
class ScriptedReceiver final : public FileReceiver {
 public:
  std::vector<std::string> names;
  std::optional<transfer::TransferError> failure;
  // Two entries per call, the destination and then the partial folder, so a size of 2 after
  // clearing means one call.
  std::vector<std::filesystem::path> destinations;
  std::vector<transfer::TransferManifest> manifests;

  rt::Task<ReceivedFiles> receive_files(session::SessionStream&, transfer::SharedManifest manifest,
                                        identity::DeviceInfo, std::filesystem::path destination,
                                        std::filesystem::path partial, identity::DeviceId,
                                        std::shared_ptr<TransferApprover>, rt::CancellationToken) override {
    manifests.push_back(std::move(manifest));
    destinations.push_back(destination);
    destinations.push_back(partial);
    if (failure) co_return *failure;
    std::vector<std::filesystem::path> saved;
    for (const auto& name : names) {
      if (name.ends_with('/')) {
        // Cuts off the slash, so "e/" makes the folder "e". It is reported as saved like a file,
        // which leaves the refusal to the store.
        const auto dir = destination / name.substr(0, name.size() - 1);
        std::filesystem::create_directories(dir);
        saved.push_back(dir);
      } else {
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before its path is handed over.
        std::ofstream(destination / name) << "contents of " << name;
        saved.push_back(destination / name);
      }
    }
    co_return saved;
  }
};

class DropPushes : public PushStreams {
 protected:
  void SetUp() override {
    PushStreams::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the lines below could use a context that was never set up.
    if (HasFatalFailure()) return;
    receiver = std::make_shared<ScriptedReceiver>();
    // The no-op deleter lets the pointer refer to the checks member without owning it. This holds
    // because services belongs to the derived class and is destroyed before the base member it
    // points at.
    services = DropPushServices{b.ctx->drop_store, std::shared_ptr<const ClipboardChecks>(&checks, [](auto*) {}),
                                receiver, b.ctx->services.transfer_approver};
  }

  Received push(std::vector<Outgoing> requests, std::vector<FeatureEvent>& events) {
    Received received;
    events = events_of([&] {
      received = exchange(Capability::MyDrop, std::move(requests),
                          [&](FeatureCall& call) { return serve_drop_stream(call, services); });
    });
    return received;
  }

  // Kinds in the order of the store's list, newest first: a text followed by a link gives {"url",
  // "text"}.
  std::vector<std::string> stored_kinds() const {
    std::vector<std::string> kinds;
    for (const auto& item : b.ctx->drop_store->list_drop_items()) kinds.emplace_back(item.content.kind());
    return kinds;
  }

  std::shared_ptr<ScriptedReceiver> receiver;
  DropPushServices services;
};

std::vector<std::string> refusal_texts(const std::vector<FeatureEvent>& events) {
  std::vector<std::string> texts;
  for (const auto& e : events_of_kind<FeatureRefused>(events)) {
    EXPECT_EQ(e.feature, "my_drop");
    texts.push_back(e.reason);
  }
  return texts;
}

// One number per event, not per item: {3} is a single event for three items, {0} an event for a
// transfer without files, and an empty list means no event.
std::vector<std::uint64_t> drop_counts(const std::vector<FeatureEvent>& events) {
  std::vector<std::uint64_t> counts;
  for (const auto& e : events_of_kind<DropReceived>(events)) counts.push_back(e.items);
  return counts;
}

TEST_F(DropPushes, TextAndLinkCases) {
  policy::Policy blocking;
  blocking.clipboard_block = {"card"};
  b.ctx->policy.replace(blocking);
  // Rows build on each other because the store is not emptied between them: stored is the list
  // after that row, so a refused push repeats the list of the row before. refused is the reason
  // told on this device, the sender's error without its peer prefix.
  const struct {
    const char* name;
    drop::DropPush push;
    std::vector<std::string> seen;
    std::vector<std::string> refused;
    std::vector<std::uint64_t> received;
    std::vector<std::string> stored;
  } cases[] = {
      {"text stored", {drop::DropPush::Text{"shopping list", 3600}}, {"Ack", "end"}, {}, {1}, {"text"}},
      {"card number blocked by policy",
       {drop::DropPush::Text{"pay with " + kCard, 3600}},
       {kPeerBadRequest + "invalid item: " + kCardRefusal, "end"},
       {"invalid item: " + kCardRefusal},
       {},
       {"text"}},
      {"link stored as the check gives it",
       {drop::DropPush::Url{" https://a.example/x ", 60}},
       {"Ack", "end"},
       {},
       {1},
       {"url", "text"}},
      {"link with credentials",
       {drop::DropPush::Url{"https://u:p@a.example/", 60}},
       {kPeerBadRequest + "invalid item: links with embedded credentials are refused", "end"},
       {"invalid item: links with embedded credentials are refused"},
       {},
       {"url", "text"}},
      {"empty text refused by the store",
       {drop::DropPush::Text{"", 60}},
       {kPeerBadRequest + "invalid item: text length out of range", "end"},
       {"invalid item: text length out of range"},
       {},
       {"url", "text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FeatureEvent> events;
    const auto received = push({outgoing(MessageType::DropPush, c.push)}, events);
    EXPECT_EQ(received.seen, c.seen);
    EXPECT_EQ(refusal_texts(events), c.refused);
    EXPECT_EQ(drop_counts(events), c.received);
    EXPECT_EQ(stored_kinds(), c.stored);
  }
  const auto items = b.ctx->drop_store->list_drop_items();
  ASSERT_EQ(items.size(), 2u);
  // Index 0 is the link because it was added last. The spaces around it are gone, so the store was
  // given the normalised form and not the pushed one.
  EXPECT_EQ(std::get<drop::DropContent::Url>(items[0].content.value).url, "https://a.example/x");
  EXPECT_EQ(items[1].from_device, a.info.device_id);
}

TEST_F(DropPushes, AnAnswerThePeerCannotTakeIsRefusedWithTheSessionText) {
  // The push is sent in full before anything serves it, and then the sending end is destroyed. The
  // server can still read the message, but its Ack has nowhere to go.
  auto pair = session::test::stream_pair(1 << 20, static_cast<std::uint8_t>(Capability::MyDrop));
  (void)testing::block_on_real(
      ioc, pair.a.send(MessageType::DropPush, drop::DropPush{drop::DropPush::Text{"stored anyway", 60}}));
  { auto gone = std::move(pair.a); }
  const auto events = events_of([&] {
    FeatureCall call{b.ctx, std::move(pair.b), a.info, a.info.device_id, Capability::MyDrop};
    testing::block_on_real(ioc, serve_drop_stream(call, services));
  });
  // Storing comes before answering: the item stays in the store, yet no DropReceived is announced
  // and the lost answer is reported as a refusal.
  EXPECT_TRUE(drop_counts(events).empty());
  const auto refused = refusal_texts(events);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("session: ", 0), 0u) << refused[0];
  EXPECT_EQ(stored_kinds(), std::vector<std::string>{"text"});
}

TEST_F(DropPushes, AnotherMessageFirstIsRefusedWithTheSessionText) {
  std::vector<FeatureEvent> events;
  const auto received = push({outgoing(MessageType::UrlOpen, clipboard::UrlOpen{"https://a.example/"})}, events);
  EXPECT_EQ(received.seen, std::vector<std::string>{"failed"});
  const auto refused = refusal_texts(events);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "session: protocol: expected DropPush, got UrlOpen");
  EXPECT_TRUE(stored_kinds().empty());
}

TEST_F(DropPushes, FilesCases) {
  transfer::TransferManifest manifest;
  manifest.transfer_id = std::string(32, 'a');
  manifest.source_device = a.info.device_id;
  manifest.target_device = b.info.device_id;
  // A file that cannot be stored does not stop the ones after it: of d.txt, e/ and f.txt the first
  // and last are kept. The push still ends as refused, with one refusal and no DropReceived. A
  // transfer that brings no files is not an error and announces 0 items.
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::optional<transfer::TransferError> failure;
    std::vector<std::uint64_t> received;
    std::size_t refusals;
    std::vector<std::string> stored;
  } cases[] = {
      {"three files stored", {"a.txt", "b.txt", "c.txt"}, {}, {3}, 0, {"a.txt", "b.txt", "c.txt"}},
      {"the second of three cannot be stored", {"d.txt", "e/", "f.txt"}, {}, {}, 1, {"d.txt", "f.txt"}},
      {"the receive fails", {}, transfer::TransferError::cancelled(), {}, 1, {}},
      {"nothing received", {}, {}, {0}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = b.ctx->drop_store->list_drop_items().size();
    receiver->names = c.files;
    receiver->failure = c.failure;
    receiver->destinations.clear();
    // A files push takes two messages in this order: the DropPush that says files follow, then the
    // FileOffer with the manifest, which must reach the receiver unchanged.
    std::vector<FeatureEvent> events;
    (void)push({outgoing(MessageType::DropPush, drop::DropPush{drop::DropPush::Files{600}}),
                outgoing(MessageType::FileOffer, manifest)},
               events);
    ASSERT_EQ(receiver->destinations.size(), 2u);
    EXPECT_EQ(receiver->destinations[0], b.ctx->drop_store->drop_files_dir());
    EXPECT_EQ(receiver->destinations[1], b.ctx->drop_store->drop_partial_dir());
    EXPECT_EQ(receiver->manifests.back(), manifest);
    EXPECT_EQ(drop_counts(events), c.received);
    const auto refused = refusal_texts(events);
    ASSERT_EQ(refused.size(), c.refusals);
    if (c.failure) {
      EXPECT_EQ(refused[0], "transfer: cancelled");
    } else if (c.refusals) {
      EXPECT_EQ(refused[0].rfind("io: ", 0), 0u) << refused[0];
    }
    const auto items = b.ctx->drop_store->list_drop_items();
    std::vector<std::string> names;
    // New items stand at the front of the list, newest first, and inserting at the front of names
    // turns them back into arrival order. In the second row before is 3 and the list has 5 items:
    // f.txt is met first, then d.txt, giving {"d.txt", "f.txt"}. Adding before to i avoids the
    // unsigned difference size - before, which would wrap if the list had shrunk.
    for (std::size_t i = 0; i + before < items.size(); ++i) names.insert(names.begin(), items[i].name);
    EXPECT_EQ(names, c.stored);
  }
  // The refused folder was removed, the stored files stay.
  const auto files = b.ctx->drop_store->drop_files_dir();
  EXPECT_FALSE(std::filesystem::exists(files / "e"));
  EXPECT_TRUE(std::filesystem::exists(files / "d.txt"));
  EXPECT_TRUE(std::filesystem::exists(files / "f.txt"));
}

TEST_F(PushStreams, WithoutTheClipboardChecksTheKindsAnswerNotSupported) {
  b.ctx->handover.clipboard_checks.reset();
  for (const auto kind : {Capability::Clipboard, Capability::Url, Capability::Continue, Capability::MyDrop}) {
    SCOPED_TRACE(std::string(codec::wire_name(kind)));
    // The handler table is indexed by the numeric value of the capability, so its order has to
    // follow the enum.
    const auto& handler = built_feature_handlers()[static_cast<std::size_t>(kind)];
    // No request is sent, so the handler has to refuse without waiting for a first message.
    const auto received = exchange(kind, {}, handler);
    EXPECT_EQ(received.seen,
              (std::vector<std::string>{
                  "peer error NotSupported: " + std::string(codec::wire_name(kind)) + ": not supported on this device",
                  "end"}));
  }
}

TEST_F(PushStreams, TheContextsChecksServeTheDispatchedKind) {
  b.ctx->handover.clipboard_checks = std::shared_ptr<ClipboardChecks>(&checks, [](auto*) {});
  const auto& handler = built_feature_handlers()[static_cast<std::size_t>(Capability::Url)];
  const auto received =
      exchange(Capability::Url, {outgoing(MessageType::UrlOpen, clipboard::UrlOpen{"https://a.example/"})}, handler);
  EXPECT_EQ(received.seen, (std::vector<std::string>{"Ack", "end"}));
  // The dispatched handler takes its sink from the context, so the link lands in b's inbox and not
  // in the fixture's sink.
  ASSERT_EQ(b.inbox->links().size(), 1u);
  EXPECT_EQ(b.inbox->links()[0].url, "https://a.example/");
  // b belongs to a base fixture and outlives checks, so the context would otherwise hold a pointer
  // to a destroyed object during teardown.
  b.ctx->handover.clipboard_checks.reset();
}

}  // namespace
}  // namespace vhb::feature::test
