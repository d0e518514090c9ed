// The asking sides of a remote search and a snippet exchange, against a
// scripted peer over a real session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "plus/remote_search.hpp"
#include "plus/snippet_exchange.hpp"
#include "plus/snippet_store.hpp"
#include "protocol/error_payload.hpp"
#include "rt/spawn.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/hex.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::plus {
namespace {

using protocol::ErrorCode;
using protocol::MessageType;
using session::SessionStream;
using testing::from_hex;
namespace st = session::test;

using PeerScript = std::function<rt::Task<void>(SessionStream&)>;

// Sends the payload exactly as given, so a test can answer with bytes that the real encoder would
// not produce, such as a repeated key or a missing field.
PeerScript reply_bytes(MessageType type, std::string hex) {
  // The coroutine reads `type` and `hex` from the closure, not from its own frame, so the
  // PeerScript must outlive each run. serve_streams ensures this by holding the script as a
  // parameter while it awaits it.
  return [type, hex](SessionStream& s) -> rt::Task<void> {
    auto payload = from_hex(hex);
    (void)co_await s.writer().send_payload(type, std::move(payload));
  };
}
PeerScript reply_error(ErrorCode code, std::string message) {
  return [code, message](SessionStream& s) -> rt::Task<void> {
    const protocol::ErrorPayload payload{code, message};
    (void)co_await s.send(MessageType::Error, payload);
  };
}
// Ends the stream properly but sends no message, which the asking side reports as `session closed:
// stream ended`.
PeerScript end_stream() {
  return [](SessionStream& s) -> rt::Task<void> { (void)co_await s.writer().write_end(); };
}
// Answers, then drops its end without the authenticated end: the asking
// side's close fails.
PeerScript reply_then_cut(PeerScript reply) {
  return [reply](SessionStream& s) -> rt::Task<void> {
    // The reply is sent and flushed before the stream is dropped, so that the asking side has a
    // full answer in hand when its close fails.
    co_await reply(s);
    (void)co_await s.writer().flush();
    // Taking the stream into a local destroys it when the coroutine finishes, with no write_end
    // before that. The caller is left with a moved-from stream.
    SessionStream gone = std::move(s);
  };
}

struct Peer : st::SessionPairFixture {
  // Shared with the serving coroutine, which adds each first message it reads; the test body looks
  // at the list after its request returns.
  std::shared_ptr<std::vector<protocol::Envelope>> seen = std::make_shared<std::vector<protocol::Envelope>>();
  // Keeps answered streams alive until TearDown. Destroying one right after its script would cut
  // it off, which only the reply_then_cut cases want.
  std::shared_ptr<std::vector<SessionStream>> held = std::make_shared<std::vector<SessionStream>>();
  rt::TaskHandle<void> serving;
  rt::WorkerPool workers{1};
  testing::TempDir dir;

  void SetUp() override { connect_trusted(st::make_device("alice"), st::make_device("bob")); }
  // The order matters: the serving task has to finish before the streams it fills are cleared and
  // the sessions closed, and the workers are joined last.
  void TearDown() override {
    serving.abort();
    // The aborted task needs the executor to run before it is finished. A test that never called
    // serve has no valid handle, and the wait ends at once.
    run_until([&] { return !serving.valid() || serving.is_finished(); });
    held->clear();
    close_sessions();
    workers.join();
  }
  // Replaces the running script. The old task must be finished before `seen` is cleared, or it
  // could still add a message to the next case's list.
  void serve(PeerScript script) {
    serving.abort();
    run_until([&] { return !serving.valid() || serving.is_finished(); });
    seen->clear();
    // Hands over a copy of `theirs`, so the fixture can start another serving task on the same
    // session later.
    serving = rt::spawn(ex(), serve_streams(*theirs, std::move(script), seen, held));
  }
  // Static and taking its arguments by value, so the coroutine frame owns what it uses and does
  // not depend on `this`. It serves one stream at a time with the same script until accept_stream
  // fails.
  static rt::Task<void> serve_streams(session::Session s, PeerScript script,
                                      std::shared_ptr<std::vector<protocol::Envelope>> seen,
                                      std::shared_ptr<std::vector<SessionStream>> held) {
    for (;;) {
      auto accepted = co_await s.accept_stream();
      if (!accepted) co_return;
      auto message = co_await accepted->recv_envelope();
      // There are two checks because the read can fail, or succeed with no message. The script
      // runs in both cases, and only a real message is recorded.
      if (message && *message) seen->push_back(**message);
      co_await script(*accepted);
      held->push_back(std::move(*accepted));
    }
  }
  session::ExtendedResult<SearchResults> search(std::string query, std::uint32_t limit) {
    return run(remote_search(*ours, std::move(query), limit));
  }
  session::ExtendedResult<std::uint64_t> exchange(std::shared_ptr<SnippetStore> store) {
    return run(exchange_snippets(*ours, std::move(store), workers));
  }
};

// Turns success and failure into one string, so a table can hold either outcome in a single
// column.
std::string count_of(const session::ExtendedResult<std::uint64_t>& r) {
  return r ? std::to_string(*r) : "error: " + r.error().display();
}

std::string text_of(const session::ExtendedResult<SearchResults>& r) {
  if (!r) return "error: " + r.error().display();
  // This JSON type writes object keys in sorted order, so the expected strings list them
  // alphabetically and not in the order sent.
  nlohmann::json value;
  EXPECT_TRUE(codec::to_json_value(*r, value));
  return value.dump();
}

// The start of a hit, shared by the rows below, which append a score and sometimes a snippet. The
// byte just before it is the CBOR map header and counts the entries: a7 for seven, a6 for six. It
// has to change when a row gains or loses a field.
const std::string kHitHead =
    "66666f6c6465726146647061746867702f782e747874646e616d6565782e7478746473697a6501686d6f64696669656402";

TEST_F(Peer, SearchAnswersAsRead) {
  struct Case {
    std::string name;
    PeerScript peer;
    std::string result;
  };
  // A missing snippet reads as null and a missing `truncated` as false, but `hits` and `indexed`
  // are required, and an explicit null for `truncated` is an error. The 0.1 row sends a 32-bit
  // float, whose value widened to double prints as 0.10000000149011612. Among the error replies,
  // Rejected drops the peer's message, BadRequest shows it alone, and the others put text in front
  // of it.
  const std::vector<Case> cases = {
      {"unknown keys skipped, half-float score, no truncated",
       reply_bytes(MessageType::SearchResults,
                   "a3646869747381a7" + kHitHead +
                       "6573636f7265f93c006565787472618201a161610267696e646578656405646d6f7265a16178f6"),
       R"({"hits":[{"folder":"F","modified":2,"name":"x.txt","path":"p/x.txt","score":1.0,"size":1,"snippet":null}],"indexed":5,"truncated":false})"},
      {"null snippet, truncated, indefinite array",
       reply_bytes(MessageType::SearchResults,
                   "a36468697473"
                   "9fa7" +
                       kHitHead +
                       "6573636f7265fb3fe000000000000067736e6970706574f6ff"
                       "67696e646578656405697472756e6361746564f5"),
       R"({"hits":[{"folder":"F","modified":2,"name":"x.txt","path":"p/x.txt","score":0.5,"size":1,"snippet":null}],"indexed":5,"truncated":true})"},
      {"NaN score is null",
       reply_bytes(MessageType::SearchResults,
                   "a2646869747381a7" + kHitHead + "6573636f7265f97e0067736e6970706574617367696e646578656400"),
       R"({"hits":[{"folder":"F","modified":2,"name":"x.txt","path":"p/x.txt","score":null,"size":1,"snippet":"s"}],"indexed":0,"truncated":false})"},
      {"0.1 as its exact value",
       reply_bytes(MessageType::SearchResults,
                   "a2646869747381a6" + kHitHead + "6573636f7265fa3dcccccd67696e646578656400"),
       R"({"hits":[{"folder":"F","modified":2,"name":"x.txt","path":"p/x.txt","score":0.10000000149011612,"size":1,"snippet":null}],"indexed":0,"truncated":false})"},
      {"missing hits", reply_bytes(MessageType::SearchResults, "a167696e646578656405"),
       "error: protocol: decode: missing field `hits`"},
      {"missing indexed", reply_bytes(MessageType::SearchResults, "a1646869747380"),
       "error: protocol: decode: missing field `indexed`"},
      {"null truncated",
       reply_bytes(MessageType::SearchResults, "a364686974738067696e646578656405697472756e6361746564f6"),
       "error: protocol: decode: invalid type: null, expected bool"},
      {"integer score",
       reply_bytes(MessageType::SearchResults, "a2646869747381a6" + kHitHead + "6573636f72650167696e646578656405"),
       "error: protocol: decode: invalid type: integer `1`, expected float"},
      {"negative indexed", reply_bytes(MessageType::SearchResults, "a264686974738067696e646578656420"),
       "error: protocol: decode: unexpected negative integer"},
      {"an array for the map", reply_bytes(MessageType::SearchResults, "838005f4"),
       "error: protocol: decode: invalid type: sequence, expected map"},
      {"indexed twice", reply_bytes(MessageType::SearchResults, "a364686974738067696e64657865640567696e646578656406"),
       "error: protocol: decode: duplicate field `indexed`"},
      {"another type", reply_bytes(MessageType::Ack, "a0"), "error: protocol: expected SearchResults, got Ack"},
      {"ended", end_stream(), "error: session closed: stream ended"},
      {"rejected", reply_error(ErrorCode::Rejected, "no"), "error: declined on the other device"},
      {"bad request", reply_error(ErrorCode::BadRequest, "empty query"), "error: empty query"},
      {"not supported", reply_error(ErrorCode::NotSupported, "x"), "error: not available on that device: x"},
      {"other code", reply_error(ErrorCode::TooLarge, "big"), "error: peer error TooLarge: big"},
      {"unreadable error", reply_bytes(MessageType::Error, "01"), "error: peer error Internal: unreadable error"},
      {"a failing close keeps the answer",
       reply_then_cut(reply_bytes(MessageType::SearchResults,
                                  "a2646869747380"
                                  "67696e646578656403")),
       R"({"hits":[],"indexed":3,"truncated":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh serving task on the same session, so an answer that fails to decode
    // must not harm the rows after it.
    serve(c.peer);
    EXPECT_EQ(text_of(search("report", 20)), c.result);
  }
}

TEST_F(Peer, SearchQueryAsSent) {
  std::string korean;
  for (int i = 0; i < 300; ++i) korean += "한";
  const std::string exact(200, 'q');
  struct Case {
    std::string query;
    std::uint32_t limit;
    SearchQuery sent;
  };
  // The query is cut to 200 characters, not bytes: `한` takes three bytes in UTF-8, so 600 bytes
  // remain of the 900. The limit is lowered to 50 when it is higher, and 0 is sent unchanged.
  const Case cases[] = {
      {korean, 0, {korean.substr(0, 600), 0}},
      {exact, 50, {exact, 50}},
      {"", 51, {"", 50}},
      {"x", 4'294'967'295U, {"x", 50}},
  };
  // One script serves all rows, since each search opens its own stream and the serving loop
  // accepts them in turn.
  serve(reply_bytes(MessageType::SearchResults,
                    "a2646869747380"
                    "67696e646578656400"));
  for (const auto& c : cases) {
    // serve empties the list only when it starts, so it is emptied here for the size check below
    // to count one request.
    seen->clear();
    ASSERT_TRUE(search(c.query, c.limit));
    ASSERT_EQ(seen->size(), 1U);
    EXPECT_EQ(seen->at(0).ty, MessageType::SearchQuery);
    const auto sent = session::decode_payload<SearchQuery>(seen->at(0).p);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, c.sent);
    // Both keys, the limit always present.
    EXPECT_EQ(seen->at(0).p.at(0), 0xA2);
  }
}

PeerScript answer_snippets(std::string hex) { return reply_bytes(MessageType::SnippetsMerged, std::move(hex)); }

TEST_F(Peer, SnippetsSentWhole) {
  auto store = SnippetStore::load(dir.path());
  serve(answer_snippets("a1656974656d7380"));
  EXPECT_EQ(count_of(exchange(store)), "0");
  ASSERT_EQ(seen->size(), 1U);
  EXPECT_EQ(seen->at(0).ty, MessageType::SnippetsSync);
  EXPECT_EQ(testing::to_hex(seen->at(0).p), "a1656974656d7380");
  EXPECT_FALSE(std::filesystem::exists(store->path()));

  // The three times need different integer widths in CBOR: 23 fits in the first byte, 24 needs one
  // more, and 2^32 needs eight more. The ids go out in byte order, B before a before a-1, and the
  // deleted snippet is sent too.
  ASSERT_TRUE(store->merge({{"a", "", "", 24, false}, {"B", "", "", 23, false}, {"a-1", "", "", 1ULL << 32, true}}));
  // Removed so that the last check shows whether the exchange wrote the file again; an answer with
  // nothing new must not cause a save.
  std::filesystem::remove(store->path());
  serve(answer_snippets("a1656974656d7380"));
  EXPECT_EQ(count_of(exchange(store)), "0");
  EXPECT_EQ(testing::to_hex(seen->at(0).p),
            "a1656974656d7383"
            "a56269646142657469746c65606474657874606775706461746564176764656c65746564f4"
            "a56269646161657469746c6560647465787460677570646174656418186764656c65746564f4"
            "a562696463612d31657469746c656064746578746067757064617465641b00000001000000006764656c65746564f5");
  EXPECT_FALSE(std::filesystem::exists(store->path()));
}

TEST_F(Peer, SnippetAnswersAsMerged) {
  // {"items": [{"id": "n", "title": "t", "text": "x", "updated": 5, "extra": 1}], "more": 2}
  const std::string one_new =
      "a2656974656d7381a5626964616e657469746c6561746474657874617867757064617465640565657874726101646d6f726502";
  struct Case {
    std::string name;
    PeerScript peer;
    std::string result;
    std::vector<std::string> ids;  // the store afterwards
  };
  // The result counts the snippets the answer changed: the row that returns the store's own entry,
  // equal in every field, gives 0. After an error the store still holds only `k`, so a bad answer
  // is not merged in part. A failure to close comes after the answer was read and does not undo
  // the merge.
  const std::vector<Case> cases = {
      {"a new snippet without deleted", answer_snippets(one_new), "1", {"k", "n"}},
      {"the store's own list",
       answer_snippets(
           "a1656974656d7381a5626964616b657469746c6560647465787463616263677570646174656418646764656c65746564f4"),
       "0",
       {"k"}},
      {"missing updated",
       answer_snippets("a1656974656d7381a3626964616e657469746c65617464746578746178"),
       "error: protocol: decode: missing field `updated`",
       {"k"}},
      {"id twice",
       answer_snippets("a1656974656d7381a5626964616e626964616d657469746c6560647465787460677570646174656401"),
       "error: protocol: decode: duplicate field `id`",
       {"k"}},
      {"another type", reply_bytes(MessageType::Ack, "a0"), "error: protocol: expected SnippetsMerged, got Ack", {"k"}},
      {"ended", end_stream(), "error: session closed: stream ended", {"k"}},
      {"rejected", reply_error(ErrorCode::Rejected, "no"), "error: declined on the other device", {"k"}},
      {"not supported", reply_error(ErrorCode::NotSupported, "x"), "error: not available on that device: x", {"k"}},
      {"bad request", reply_error(ErrorCode::BadRequest, "too many snippets"), "error: too many snippets", {"k"}},
      {"a failing close still merges", reply_then_cut(answer_snippets(one_new)), "1", {"k", "n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, because otherwise the `n` merged by the first row would still be
    // there in the next ones.
    testing::TempDir own;
    auto store = SnippetStore::load(own.path());
    ASSERT_TRUE(store->merge({{"k", "", "abc", 100, false}}));
    serve(c.peer);
    const auto result = exchange(store);
    EXPECT_EQ(count_of(result), c.result);
    std::vector<std::string> ids;
    for (const auto& s : store->snapshot()) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids);
  }
}

}  // namespace
}  // namespace vhb::plus
