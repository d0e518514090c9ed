// Search and snippets answered by beta's feature context for alpha over pipe
// streams, and the hand-over of print, certificate-move, backup and sync
// streams to their services, all with test doubles of those services.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "feature/handover_streams.hpp"
#include "feature/plus_services.hpp"
#include "feature/print_services.hpp"
#include "feature/sync_services.hpp"
#include "feature/tests/handover_doubles.hpp"
#include "plus/search_results.hpp"
#include "plus/snippet.hpp"
#include "session/feature_stream.hpp"

namespace vhb::feature::test {
namespace {

using protocol::Capability;
using protocol::MessageType;
using session::ExtendedError;

// A snippet store in memory with a simple merge rule: received snippets whose id starts with "new"
// are appended and counted, others are ignored. A test can thus choose the changed count through
// the ids it sends, and can make the save fail.
class ScriptedSnippets final : public SnippetStore {
 public:
  std::optional<std::error_code> save_failure;
  // Starts with one live and one deleted snippet, so an answer that filters out deleted ones is
  // noticed.
  std::vector<plus::Snippet> stored{{"s1", "kept", "text", 10, false}, {"s2", "gone", "", 20, true}};
  // Counts calls over the store's whole life; it is atomic so that a merge on another thread can
  // be counted while the test reads it.
  std::atomic<int> merges{0};
  std::size_t last_merge_size = 0;

  boost::system::result<std::uint64_t, std::error_code> merge(std::vector<plus::Snippet> received) override {
    ++merges;
    last_merge_size = received.size();
    // Returns before anything is appended, so a failed save leaves the stored list as it was,
    // though the call still counts as a merge.
    if (save_failure) return *save_failure;
    std::uint64_t changed = 0;
    for (auto& s : received) {
      // For example, "old0" is passed over and "new1" adds one to the changed count.
      if (s.id.rfind("new", 0) == 0) {
        stored.push_back(std::move(s));
        ++changed;
      }
    }
    return changed;
  }
  std::vector<plus::Snippet> snapshot() const override { return stored; }
};

// GoogleTest builds a fresh fixture for each test, so these doubles start clean per test. Within
// one test the cases of a table share them, and each case has to reset or allow for what earlier
// ones left.
class SearchAndSnippets : public HandoverStreams {
 protected:
  std::shared_ptr<ScriptedIndex> index = std::make_shared<ScriptedIndex>();
  std::shared_ptr<ScriptedSnippets> snippets = std::make_shared<ScriptedSnippets>();
};

TEST(SearchRules, LimitClampsAndQueryIsCleaned) {
  // Absent gives 20, and given values are held between 1 and 50. Zero is therefore a request for
  // one hit, not for the default.
  const struct {
    std::optional<std::uint32_t> asked;
    std::uint32_t used;
  } limits[] = {{std::nullopt, 20}, {0, 1}, {1, 1}, {50, 50}, {51, 50}, {1000, 50}};
  for (const auto& c : limits) EXPECT_EQ(search_limit(c.asked), c.used) << c.asked.value_or(9999);
  // Controls are removed without putting a space in their place, so the two lines run together.
  // The last two bytes are U+009F, a control encoded in two bytes.
  EXPECT_EQ(clean_search_query("line\none\r\x7f\xc2\x9f"), "lineone");
  EXPECT_EQ(clean_search_query(std::string(300, 'q')), std::string(200, 'q'));
  // Outer spaces survive cleaning; a blank query is turned down when the stream is served, as the
  // table below shows.
  EXPECT_EQ(clean_search_query(" a "), " a ");
}

TEST_F(SearchAndSnippets, SearchCases) {
  const std::vector<plus::SharedFolder> one_folder{{"docs", "/srv/docs"}};
  // `asked` is the text and limit the index must have been queried with; left empty, no query may
  // have reached it. Of `totals` just indexed and truncated are compared, with the number of hits
  // kept apart in `hits`. A set `refused` means that a FeatureRefused event with that reason
  // replaces SearchServed.
  const struct {
    const char* name;
    plus::SearchQuery query;
    std::vector<plus::SharedFolder> folders;
    bool index_fails;
    std::vector<std::string> seen;
    std::optional<std::pair<std::string, std::uint32_t>> asked;
    std::size_t hits;
    plus::SearchResults totals;
    std::optional<std::string> refused;
  } cases[] = {
      {"limit absent",
       {"report", std::nullopt},
       one_folder,
       false,
       {"SearchResults", "end"},
       {{"report", 20}},
       20,
       {{}, 1234, true},
       {}},
      {"limit 0", {"report", 0}, one_folder, false, {"SearchResults", "end"}, {{"report", 1}}, 1, {{}, 1234, true}, {}},
      {"limit 51",
       {"report", 51},
       one_folder,
       false,
       {"SearchResults", "end"},
       {{"report", 50}},
       50,
       {{}, 1234, true},
       {}},
      {"limit 1000",
       {"report", 1000},
       one_folder,
       false,
       {"SearchResults", "end"},
       {{"report", 50}},
       50,
       {{}, 1234, true},
       {}},
      {"line feeds removed",
       {"q3\nreport", 5},
       one_folder,
       false,
       {"SearchResults", "end"},
       {{"q3report", 5}},
       5,
       {{}, 1234, true},
       {}},
      {"300 characters searched as 200",
       {std::string(300, 'x'), 5},
       one_folder,
       false,
       {"SearchResults", "end"},
       {{std::string(200, 'x'), 5}},
       5,
       {{}, 1234, true},
       {}},
      {"spaces and tabs only",
       {" \t \t", 5},
       one_folder,
       false,
       {kPeerBadRequest + "empty query", "end"},
       {},
       0,
       {},
       "empty query"},
      {"no shared folders", {"report", 5}, {}, false, {"SearchResults", "end"}, {{"report", 5}}, 0, {{}, 0, false}, {}},
      {"the index fails", {"report", 5}, one_folder, true, {"SearchResults", "end"}, {}, 0, {{}, 0, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failing index throws in refresh, before the query, yet the peer still gets an ordinary
    // SearchResults with no hits. That is why this case expects no recorded query and no refusal.
    index->fails = c.index_fails;
    // The index is shared by all cases, so old queries must go before the size check below. The
    // list of refreshed folders is left alone, as the double looks at just its last entry.
    index->queries.clear();
    Received received;
    // The exchange runs to its end inside this call, so the handler may hold references to the
    // case and to the locals here.
    const auto events = events_of([&] {
      received = exchange(Capability::Search, {outgoing(MessageType::SearchQuery, c.query)},
                          [&](FeatureCall& call) { return serve_search_stream(call, c.folders, index); });
    });
    EXPECT_EQ(received.seen, c.seen);
    if (c.asked) {
      ASSERT_EQ(index->queries.size(), 1u);
      EXPECT_EQ(index->queries[0], *c.asked);
    } else {
      EXPECT_TRUE(index->queries.empty());
    }
    const auto refused = events_of_kind<FeatureRefused>(events);
    const auto served = events_of_kind<SearchServed>(events);
    if (c.refused) {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].feature, "search");
      EXPECT_EQ(refused[0].reason, *c.refused);
      EXPECT_TRUE(served.empty());
      // A refusal reaches the peer as an error, which adds no payload, so there is nothing to
      // decode.
      continue;
    }
    EXPECT_TRUE(refused.empty());
    ASSERT_EQ(received.payloads.size(), 1u);
    auto results = codec::from_cbor<plus::SearchResults>(received.payloads[0]);
    ASSERT_TRUE(results) << results.error().message;
    // The double offers 80 hits whatever limit it is given. Asking for 51 and receiving 50
    // therefore shows that the serving side cuts the list itself and doesn't rely on the index to
    // do so.
    EXPECT_EQ(results->hits.size(), c.hits);
    EXPECT_EQ(results->indexed, c.totals.indexed);
    EXPECT_EQ(results->truncated, c.totals.truncated);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].hits, c.hits);
    EXPECT_EQ(served[0].from, a.info.device_id);
  }
}

TEST_F(SearchAndSnippets, SearchResultsAreSevenEntryHitsInOrder) {
  // A single hit keeps the array header at 0x81, so the bytes checked below are fixed.
  index->available = 1;
  const auto received = exchange(Capability::Search, {outgoing(MessageType::SearchQuery, plus::SearchQuery{"f", 1})},
                                 [&](FeatureCall& call) {
                                   return serve_search_stream(call, {{"docs", "/d"}}, index);
                                 });
  ASSERT_EQ(received.payloads.size(), 1u);
  // {hits: [{folder, path, name, size, modified, snippet: null, score}], indexed, truncated}
  const auto& p = received.payloads[0];
  ASSERT_GE(p.size(), 3u);
  // 0xA3 is a map of three entries. After it come the four-letter key "hits" (0x64), an array of
  // one (0x81) and a map of seven (0xA7). A hit without a snippet must still write that entry, or
  // the last byte would be 0xA6.
  EXPECT_EQ(p[0], 0xA3);
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 1, p.begin() + 8),
            (std::vector<std::uint8_t>{0x64, 'h', 'i', 't', 's', 0x81, 0xA7}));
}

TEST_F(SearchAndSnippets, SnippetsCases) {
  // The ids start with "old", which the double ignores, so a list of any length made here changes
  // nothing in the store.
  const auto many = [](std::size_t n) {
    plus::SnippetList list;
    for (std::size_t i = 0; i < n; ++i) list.items.push_back({"old" + std::to_string(i), "t", "x", 1, false});
    return list;
  };
  // `merged` tells whether the store was called at all, and `changed` is set just for cases that
  // succeed. The limit of 4000 is inclusive: 4001 is refused without touching the store, while an
  // empty list still goes through a merge and is answered. On a failed save the peer sees the
  // stream fail rather than a peer error, and the reason is kept in the local event.
  const struct {
    const char* name;
    plus::SnippetList sent;
    std::optional<std::error_code> save_failure;
    std::vector<std::string> seen;
    bool merged;
    std::optional<std::uint64_t> changed;
    std::optional<std::string> refused;
  } cases[] = {
      {"4000 snippets are merged", many(4000), {}, {"SnippetsMerged", "end"}, true, 0, {}},
      {"4001 are refused before the store",
       many(4001),
       {},
       {kPeerBadRequest + "too many snippets", "end"},
       false,
       {},
       "too many snippets"},
      {"empty list changes nothing", {}, {}, {"SnippetsMerged", "end"}, true, 0, {}},
      {"one new snippet", {{{"new1", "n", "t", 30, false}}}, {}, {"SnippetsMerged", "end"}, true, 1, {}},
      {"the store is not saved",
       {{{"new2", "n", "t", 30, false}}},
       std::make_error_code(std::errc::no_space_on_device),
       {"failed"},
       true,
       {},
       "io: " + std::make_error_code(std::errc::no_space_on_device).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    snippets->save_failure = c.save_failure;
    // The counter runs on from case to case, so the check below uses the difference.
    const int merges_before = snippets->merges;
    Received received;
    const auto events = events_of([&] {
      received = exchange(Capability::Snippets, {outgoing(MessageType::SnippetsSync, c.sent)},
                          [&](FeatureCall& call) { return serve_snippets_stream(call, snippets); });
    });
    EXPECT_EQ(received.seen, c.seen);
    EXPECT_EQ(snippets->merges - merges_before, c.merged ? 1 : 0);
    const auto synced = events_of_kind<SnippetsSynced>(events);
    const auto refused = events_of_kind<FeatureRefused>(events);
    if (c.refused) {
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].feature, "snippets");
      EXPECT_EQ(refused[0].reason, *c.refused);
      EXPECT_TRUE(synced.empty());
      continue;
    }
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].peer, a.info.device_id);
    EXPECT_EQ(synced[0].changed, *c.changed);
    ASSERT_EQ(received.payloads.size(), 1u);
    auto answer = codec::from_cbor<plus::SnippetList>(received.payloads[0]);
    ASSERT_TRUE(answer);
    // The whole store after the merge, deleted snippets included.
    EXPECT_EQ(answer->items, snippets->stored);
    // The second entry is "s2", deleted from the start. Merges append behind it, so its position
    // holds even after "new1" was added by an earlier case.
    EXPECT_TRUE(answer->items.at(1).deleted);
  }
}

TEST_F(SearchAndSnippets, SnippetsWithoutDeletedReadAsNotDeleted) {
  struct Bare {
    std::string id, title, text;
    std::uint64_t updated = 0;
    std::string extra;
  };
  // Written by hand: the map without "deleted" and with a key we do not know.
  std::vector<std::uint8_t> cbor = codec::to_cbor(plus::SnippetList{{{"id", "t", "x", 5, true}}});
  // First shows that a deleted flag of true survives a round trip, so the false further down must
  // come from the missing key and not from a reader that ignores the field.
  auto read = codec::from_cbor<plus::SnippetList>(cbor);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->items[0].deleted);
  // A map with the one key "items" holding an array of one snippet. Its 0xA5 announces five
  // entries: id, title, text, updated and the unknown "z" with the value true. The reader has to
  // skip "z" and take the missing flag as false, so that records from senders with other fields
  // still load.
  const std::vector<std::uint8_t> without_deleted = {
      0xA1, 0x65, 'i', 't', 'e', 'm', 's',  0x81, 0xA5, 0x62, 'i', 'd', 0x61, 'a', 0x65, 't',  'i',  't', 'l', 'e',
      0x60, 0x64, 't', 'e', 'x', 't', 0x60, 0x67, 'u',  'p',  'd', 'a', 't',  'e', 'd',  0x01, 0x61, 'z', 0xF5};
  auto bare = codec::from_cbor<plus::SnippetList>(without_deleted);
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_FALSE(bare->items[0].deleted);
  EXPECT_EQ(bare->items[0].id, "a");
}

// ---- services that own the stream ------------------------------------------------

class ScriptedPrint final : public PrintService {
 public:
  // An outcome is either an optional report or an error; the default is an empty report, which
  // leads to no event.
  PrintOutcome outcome{std::optional<PrintReport>{}};
  std::vector<std::filesystem::path> spools;
  std::vector<PrintBackend*> backends;
  rt::Task<PrintOutcome> serve_print_stream(session::SessionStream stream, identity::DeviceInfo,
                                            std::shared_ptr<PrintBackend> backend,
                                            std::filesystem::path spool_dir) override {
    spools.push_back(spool_dir);
    // Kept as a bare pointer because it is only compared for identity later, never used to print.
    backends.push_back(backend.get());
    // The service owns the stream once it is passed in, so it also has to close it; the peer then
    // reads an end.
    co_await end_stream(std::move(stream));
    co_return outcome;
  }
};

// Answers with a preset choice and records the detail text shown to the user. An empty record
// means that the prompt was never reached.
class ScriptedConsent final : public ConsentPrompt {
 public:
  bool answer = true;
  std::vector<std::string> details;
  rt::Task<bool> ask(identity::DeviceInfo, protocol::Capability) override { co_return answer; }
  rt::Task<bool> ask_with_detail(identity::DeviceInfo, protocol::Capability capability, std::string detail) override {
    EXPECT_EQ(capability, Capability::CertMove);
    details.push_back(std::move(detail));
    co_return answer;
  }
};

// Plays the two stages of a certificate move. read_offer borrows the stream, so the caller can
// still send a refusal on it after asking the user. install takes the stream over and closes it,
// and counts its calls so that a test can prove nothing was installed.
class ScriptedCertMove final : public CertificateMove {
 public:
  session::ExtendedResult<CertOffer> offer{CertOffer{"Hong Gildong (yessign)", {1, 2, 3}}};
  session::ExtendedResult<CertInstalled> installed{
      CertInstalled{"cn=Hong", "yessign", "/npki/yessign/Hong", {}, false}};
  int installs = 0;
  rt::Task<session::ExtendedResult<CertOffer>> read_offer(session::SessionStream&, identity::DeviceInfo,
                                                          std::shared_ptr<CertificateLocator>) override {
    co_return offer;
  }
  rt::Task<session::ExtendedResult<CertInstalled>> install(session::SessionStream stream, identity::DeviceInfo,
                                                           CertOffer given,
                                                           std::shared_ptr<CertificateLocator>) override {
    ++installs;
    // The offer must arrive as it was read, which is why the cases that reach this point use the
    // payload {1, 2, 3}.
    EXPECT_EQ(given.payload, (std::vector<std::uint8_t>{1, 2, 3}));
    co_await end_stream(std::move(stream));
    co_return installed;
  }
};

class HandedOver : public HandoverStreams {
 protected:
  // Runs a handler with no request messages and drops what the peer received, leaving the
  // published events as the result.
  std::vector<FeatureEvent> serve(Capability kind, const FeatureHandler& handler) {
    return events_of([&] { (void)exchange(kind, {}, handler); });
  }
};

TEST_F(HandedOver, PrintOutcomes) {
  ScriptedPrint print;
  // A job that fails at the printer is still a received print, reported with false and its reason.
  // Only an error from the service itself becomes a refusal.
  const struct {
    const char* name;
    PrintOutcome outcome;
    std::vector<FeatureEvent> events;
  } cases[] = {
      {"nothing to report", std::optional<PrintReport>{}, {}},
      {"a printed document",
       std::optional<PrintReport>{PrintReport{"report.pdf", "Office", true, "sent to the printer"}},
       {FeatureEvent{PrintReceived{a.info.device_id, "report.pdf", "Office", true, "sent to the printer"}}}},
      {"a failed job",
       std::optional<PrintReport>{PrintReport{"x.pdf", "Office", false, "paper jam"}},
       {FeatureEvent{PrintReceived{a.info.device_id, "x.pdf", "Office", false, "paper jam"}}}},
      {"the service fails",
       print::PrintError::unavailable(),
       {FeatureEvent{FeatureRefused{a.info.device_id, "print", "printing is not available on that device"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    print.outcome = c.outcome;
    const auto events = serve(Capability::Print, [&](FeatureCall& call) {
      return serve_print_handover(call, print, b.ctx->services.print_backend);
    });
    // Compares the entire list, so a missing, extra or misordered event fails, and the first case
    // proves that nothing is published.
    EXPECT_EQ(events, c.events);
  }
  // One double serves all the cases, so its records pile up and the last entry belongs to the
  // final case.
  EXPECT_EQ(print.spools.back(), b.ctx->folders.print_spool_dir);
  EXPECT_EQ(print.backends.back(), b.ctx->services.print_backend.get());
}

TEST_F(HandedOver, CertificateMoveOutcomes) {
  // `installs` is 1 in the "storing fails" case as well, because the failure comes from the
  // install step itself. A declined prompt or a bad offer must stop before it, leaving 0.
  const struct {
    const char* name;
    bool consent;
    session::ExtendedResult<CertOffer> offer;
    session::ExtendedResult<CertInstalled> installed;
    int installs;
    std::vector<FeatureEvent> events;
  } cases[] = {
      {"allowed and installed",
       true,
       CertOffer{"Hong", {1, 2, 3}},
       CertInstalled{"cn=Hong", "yessign", "/npki/Hong", "/npki/Hong.old", false},
       1,
       {FeatureEvent{CertReceived{a.info.device_id, "cn=Hong", "yessign", "/npki/Hong", "/npki/Hong.old", false}}}},
      {"already there",
       true,
       CertOffer{"Hong", {1, 2, 3}},
       CertInstalled{"cn=Hong", "ca", "/p", {}, true},
       1,
       {FeatureEvent{CertReceived{a.info.device_id, "cn=Hong", "ca", "/p", {}, true}}}},
      {"declined by the user",
       false,
       CertOffer{"Hong", {1, 2, 3}},
       CertInstalled{},
       0,
       {FeatureEvent{FeatureRefused{a.info.device_id, "cert_move", "declined on the other device"}}}},
      {"a bad offer",
       true,
       ExtendedError::failed("not a certificate set"),
       CertInstalled{},
       0,
       {FeatureEvent{FeatureRefused{a.info.device_id, "cert_move", "not a certificate set"}}}},
      {"storing fails",
       true,
       CertOffer{"Hong", {1, 2, 3}},
       ExtendedError::io(std::make_error_code(std::errc::permission_denied)),
       1,
       {FeatureEvent{FeatureRefused{a.info.device_id, "cert_move",
                                    "io: " + std::make_error_code(std::errc::permission_denied).message()}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New doubles for each case, so the install count and the recorded prompts start from nothing.
    ScriptedCertMove move;
    ScriptedConsent consent;
    move.offer = c.offer;
    move.installed = c.installed;
    consent.answer = c.consent;
    Received received;
    const auto events = events_of([&] {
      received = exchange(Capability::CertMove, {}, [&](FeatureCall& call) {
        return serve_cert_move_handover(call, move, consent, b.ctx->services.cert_locator);
      });
    });
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(move.installs, c.installs);
    // The user is asked, with the offer's label, whenever an offer could be read, including when
    // the answer is no. A bad offer ends the move before the prompt.
    EXPECT_EQ(consent.details, c.offer ? std::vector<std::string>{"Hong"} : std::vector<std::string>{});
    // The peer is told of the refusal on the stream, which then ends in order, while the local
    // event has its own wording.
    if (!c.consent) {
      EXPECT_EQ(received.seen, (std::vector<std::string>{"peer error Rejected: declined by the user", "end"}));
    }
  }
}

TEST_F(HandedOver, TheDefaultConsentPromptDeclinesACertificateMove) {
  ScriptedCertMove move;
  // The double lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // usual one would delete a local variable.
  b.ctx->handover.cert_move = std::shared_ptr<CertificateMove>(&move, [](auto*) {});
  const auto events =
      serve(Capability::CertMove, built_feature_handlers()[static_cast<std::size_t>(Capability::CertMove)]);
  // The context outlives this test body, so the pointer to the local double is dropped before that
  // double goes out of scope.
  b.ctx->handover.cert_move.reset();
  // No scripted prompt is passed in here, so the refusal comes from the prompt the context was set
  // up with.
  EXPECT_EQ(events, (std::vector<FeatureEvent>{
                        FeatureEvent{FeatureRefused{a.info.device_id, "cert_move", "declined on the other device"}}}));
  EXPECT_EQ(move.installs, 0);
}

TEST_F(HandedOver, BackupAndSyncOutcomes) {
  // Both handlers below hold this double by reference, so changing its results later changes what
  // the same handlers report.
  ScriptedBackup service;
  const auto backup = [&](FeatureCall& call) { return serve_photo_backup_handover(call, service); };
  const auto sync = [&](FeatureCall& call) { return serve_folder_sync_handover(call, service); };
  // The double reports 4, 3, 1 and 2048 bytes from "Phone"; the event carries the last three
  // numbers and the name, but not the 4.
  EXPECT_EQ(serve(Capability::PhotoBackup, backup),
            (std::vector<FeatureEvent>{FeatureEvent{BackupReceived{a.info.device_id, 3, 1, 2048, "Phone"}}}));
  EXPECT_EQ(service.backup_dirs.back(), b.ctx->folders.backup_dir);
  EXPECT_EQ(
      serve(Capability::FolderSync, sync),
      (std::vector<FeatureEvent>{FeatureEvent{SyncCompleted{a.info.device_id, "Work", 1, 2, 3, {"a.txt"}, true}}}));
  EXPECT_EQ(service.state_dirs.back(), b.ctx->folders.sync_dir);
  // From here on the same handlers meet errors. Each becomes one refusal with the feature's wire
  // name; a plain failure keeps its own text, while declined() supplies the fixed wording.
  service.backup = ExtendedError::failed("backup folder is full");
  service.sync = ExtendedError::declined();
  EXPECT_EQ(serve(Capability::PhotoBackup, backup), (std::vector<FeatureEvent>{FeatureEvent{FeatureRefused{
                                                        a.info.device_id, "photo_backup", "backup folder is full"}}}));
  EXPECT_EQ(serve(Capability::FolderSync, sync),
            (std::vector<FeatureEvent>{
                FeatureEvent{FeatureRefused{a.info.device_id, "folder_sync", "declined on the other device"}}}));
}

TEST_F(HandedOver, KindsWithoutTheirServiceAnswerNotSupported) {
  // An empty slot in the hand-over services is how a context says that it lacks the feature.
  b.ctx->handover.cert_move.reset();
  for (const auto kind : {Capability::CertMove}) {
    SCOPED_TRACE(std::string(codec::wire_name(kind)));
    // The handler table is indexed by the numeric value of the capability, so its order must match
    // the enum. The handler has to answer with an error and end the stream in order, not leave the
    // peer waiting.
    const auto received = exchange(kind, {}, built_feature_handlers()[static_cast<std::size_t>(kind)]);
    EXPECT_EQ(received.seen,
              (std::vector<std::string>{
                  "peer error NotSupported: " + std::string(codec::wire_name(kind)) + ": not supported on this device",
                  "end"}));
  }
}

}  // namespace
}  // namespace vhb::feature::test
