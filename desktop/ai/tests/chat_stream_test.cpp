// Reading streamed answers, error replies and model lists, as tables of
// what a provider sends and what the window gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ai/chat_stream.hpp"
#include "codec/text.hpp"

namespace vhb::ai {
namespace {

// Checks the text side of the chat client without a network: bytes go into an AnswerStreamReader,
// reply bodies into describe_error_reply() or read_model_list(), and a ChatJob becomes a request.
// The reader takes chunks through feed(), hands each delta to a callback, returns true when the
// answer is over and keeps the error or stop reason in end(); held() tells how many bytes it still
// keeps. Two timing tests push large bodies through one shared helper. This struct is a row of the
// first table, where anthropic chooses which of the two event formats is read.
struct StreamCase {
  const char* name;
  bool anthropic;
  std::vector<std::string> chunks;
  std::vector<std::string> deltas;
  std::optional<std::string> error;
  std::optional<std::string> stop;
};

// Has no line feed, so that a case can add LF, CRLF or none at all.
const std::string kOpenAiHello = R"(data: {"choices":[{"delta":{"content":"Hel"}}]})";

TEST(AnswerStreamReader, Cases) {
  const std::string e_acute = "\xC3\xA9";
  // The field name data is matched by case, and a last line without a line feed is dropped. Empty
  // content is still a delta, and an Anthropic text that is not a string comes out as an empty
  // one. A later finish_reason of stop does not wipe an earlier length. An error without a message
  // gets a fixed text, while an empty message stays empty.
  const std::vector<StreamCase> cases = {
      {"split mid-line",
       false,
       {"data: {\"choices\":[{\"del", "ta\":{\"content\":\"Hel\"}}]}\n",
        "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n"},
       {"Hel", "lo"},
       {},
       {}},
      {"CRLF same as LF", false, {kOpenAiHello + "\r\n\r\n", "data: [DONE]\r\n"}, {"Hel"}, {}, {}},
      {"[DONE] without space ends", false, {"data:[DONE]\n" + kOpenAiHello + "\n"}, {}, {}, {}},
      {"Data: is skipped", false, {"Data: [DONE]\n" + kOpenAiHello + "\n"}, {"Hel"}, {}, {}},
      {"unterminated last line dropped", false, {kOpenAiHello + "\n" + kOpenAiHello}, {"Hel"}, {}, {}},
      {"event, comment and blank lines skipped",
       false,
       {"event: x\n: ping\n\ndata\ndata: not json\n" + kOpenAiHello + "\n"},
       {"Hel"},
       {},
       {}},
      {"character cut between chunks",
       false,
       {"data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3", "\xA9\"}}]}\n"},
       {"caf" + e_acute},
       {},
       {}},
      {"invalid bytes replaced",
       false,
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n"},
       {"a\xEF\xBF\xBD"},
       {},
       {}},
      {"empty content passed on",
       false,
       {R"(data: {"choices":[{"delta":{"content":""}}]})"
        "\n"},
       {""},
       {},
       {}},
      {"finish length",
       false,
       {R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})"
        "\n"},
       {},
       {},
       "length"},
      {"finish content_filter",
       false,
       {R"(data: {"choices":[{"finish_reason":"content_filter"}]})"
        "\n"},
       {},
       {},
       "refusal"},
      {"finish stop keeps earlier",
       false,
       {R"(data: {"choices":[{"finish_reason":"length"}]})"
        "\n"
        R"(data: {"choices":[{"finish_reason":"stop"}]})"
        "\n"},
       {},
       {},
       "length"},
      {"no choices",
       false,
       {R"(data: {"choices":[]})"
        "\n"
        R"(data: {"x":1})"
        "\n"},
       {},
       {},
       {}},
      {"error object message",
       false,
       {R"(data: {"error":{"message":"overloaded"}})"
        "\n" +
        kOpenAiHello + "\n"},
       {},
       "overloaded",
       {}},
      {"error not an object",
       false,
       {R"(data: {"error":"boom"})"
        "\n"},
       {},
       "the AI server reported an error",
       {}},
      {"error empty message",
       false,
       {R"(data: {"error":{"message":""}})"
        "\n"},
       {},
       "",
       {}},
      {"anthropic text deltas",
       true,
       {"event: content_block_delta\n",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})"
        "\n",
        R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})"
        "\n",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":5}})"
        "\n"},
       {"Hi", ""},
       {},
       {}},
      {"anthropic message_stop ends",
       true,
       {R"(data: {"type":"message_stop"})"
        "\n"
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})"
        "\n"},
       {},
       {},
       {}},
      {"anthropic max_tokens",
       true,
       {R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"
        "\n"},
       {},
       {},
       "length"},
      {"anthropic refusal",
       true,
       {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})"
        "\n"},
       {},
       {},
       "refusal"},
      {"anthropic other stop reason",
       true,
       {R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})"
        "\n"},
       {},
       {},
       {}},
      {"anthropic error event",
       true,
       {R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"
        "\n"},
       {},
       "Overloaded",
       {}},
      {"anthropic error without message",
       true,
       {R"(data: {"type":"error","error":{"type":"x"}})"
        "\n"},
       {},
       "the AI server reported an error",
       {}},
  };
  for (const auto& c : cases) {
    AnswerStreamReader reader(c.anthropic);
    std::vector<std::string> deltas;
    for (const auto& chunk : c.chunks) {
      // feed() gives true once the answer is over; the remaining chunks are then not offered.
      if (reader.feed(codec::as_bytes(chunk), [&](std::string t) { deltas.push_back(std::move(t)); })) break;
    }
    EXPECT_EQ(deltas, c.deltas) << c.name;
    // Reading end() does not use it up, so it can be asked twice.
    EXPECT_EQ(reader.end().error, c.error) << c.name;
    EXPECT_EQ(reader.end().stop, c.stop) << c.name;
  }
}

// The caps end an answer at the byte that passes them, however the body is
// cut into chunks: each case is fed whole, a byte at a time and in pieces of 7.
TEST(AnswerStreamReader, CapsEndTheAnswerWhereverTheChunksAreCut) {
  // Small enough for a few short lines to reach both limits.
  const AnswerCaps small{.line = 32, .answer = 96};
  // Longer than the 32 byte line cap, so it is used only with the wider reader at the end of this
  // test.
  const std::string delta_ab = R"(data: {"choices":[{"delta":{"content":"ab"}}]})";  // 47 bytes
  const std::string hi = R"(data: {"choices":[]})";                                  // 20 bytes, no delta
  const std::string ok = "data: [DONE]";                                             // 12 bytes
  const std::string too_long = "connection lost: the AI server sent a line longer than 32 bytes";
  const std::string too_much = "connection lost: the AI server sent more than 96 bytes";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> error;
  };
  // Four hi lines are 4 * 21 = 84 bytes, so 12 more make exactly 96 and 13 pass it. 31 x and two
  // carriage returns make a line of 33. Three hi lines and the [DONE] line end the answer at byte
  // 76, so the 50 bytes behind it do not matter. In the last case the line cap is passed at byte
  // 33, long before the total.
  const std::vector<Case> cases = {
      {"a line of exactly the cap", std::string(32, 'x') + "\n" + ok + "\n", {}},
      {"a line one byte over the cap", std::string(33, 'x') + "\n" + ok + "\n", too_long},
      {"an unfinished line over the cap", std::string(40, 'x'), too_long},
      {"carriage returns count toward the line", std::string(31, 'x') + "\r\r\n" + ok + "\n", too_long},
      {"an ended answer reads no further", ok + "\n" + std::string(200, 'x'), {}},
      {"a body of exactly the cap", hi + "\n" + hi + "\n" + hi + "\n" + hi + "\n" + std::string(12, 'x'), {}},
      {"a body one byte over the cap", hi + "\n" + hi + "\n" + hi + "\n" + hi + "\n" + std::string(13, 'x'), too_much},
      {"the end within the cap wins", hi + "\n" + hi + "\n" + hi + "\n" + ok + "\n" + std::string(50, 'x'), {}},
      {"a long line is the first cap passed", std::string(50, 'x') + std::string(100, '\n'), too_long},
  };
  for (const auto& c : cases) {
    // A body has to end the same way in all three cuts, so no result may depend on what one feed()
    // call happens to contain.
    for (std::size_t piece : {c.body.size(), std::size_t{1}, std::size_t{7}}) {
      AnswerStreamReader reader(false, small);
      std::size_t most_held = 0;
      for (std::size_t at = 0; at < c.body.size(); at += piece) {
        // substr stops at the end of the body, so the last piece may be shorter.
        const bool ended = reader.feed(codec::as_bytes(std::string_view(c.body).substr(at, piece)), [](std::string) {});
        // Taken after each call, so this is what the reader carries from one chunk to the next.
        most_held = std::max(most_held, reader.held());
        if (ended) break;
      }
      EXPECT_EQ(reader.end().error, c.error) << c.name << ", pieces of " << piece;
      EXPECT_LE(most_held, small.line) << c.name;
      // Passing a cap also lets go of the pending bytes.
      if (c.error) EXPECT_EQ(reader.held(), 0U) << c.name;
    }
  }
  // Lines before the one that passes a cap are read; nothing after it.
  AnswerStreamReader reader(false, {.line = 64, .answer = 1024});
  std::vector<std::string> deltas;
  // The first line fits into 64 bytes and gives its delta, the 65 x pass the cap by one, and the
  // second delta is not reached.
  const std::string body = delta_ab + "\n" + std::string(65, 'x') + "\n" + delta_ab + "\n";
  EXPECT_TRUE(reader.feed(codec::as_bytes(body), [&](std::string t) { deltas.push_back(std::move(t)); }));
  EXPECT_EQ(deltas, std::vector<std::string>{"ab"});
  EXPECT_EQ(reader.end().error, "connection lost: the AI server sent a line longer than 64 bytes");
}

// Seconds to feed `body` in pieces of `piece` bytes, the least of three
// rounds; the last round's reader is left in `last`.
double feed_seconds(std::string_view body, std::size_t piece, AnswerCaps caps, AnswerStreamReader& last,
                    std::size_t& most_held, std::vector<std::string>& deltas) {
  // Far above a real round, so the first one replaces it.
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    AnswerStreamReader reader(false, caps);
    most_held = 0;
    // Cleared in each round, so the caller gets the deltas of the last round and not three copies.
    deltas.clear();
    // Built before the clock starts, so that its cost is not counted.
    const std::function<void(std::string)> on_delta = [&](std::string t) { deltas.push_back(std::move(t)); };
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < body.size(); at += piece) {
      reader.feed(codec::as_bytes(body.substr(at, piece)), on_delta);
      most_held = std::max(most_held, reader.held());
    }
    // The shortest round is the one least disturbed by other work on the machine.
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    last = std::move(reader);
  }
  return best;
}

// A server that never sends a line feed: the reader holds at most the line
// cap, ends the answer there and reads nothing more, so 64 MiB cost what
// 8 MiB do (fed in the pieces libcurl hands over, and on past the end, as a
// caller that ignored it would).
TEST(AnswerStreamReader, EndlessLineIsCappedInBoundedMemoryAndTime) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string body(64 * kMiB, 'a');
  AnswerStreamReader reader(false);
  std::size_t most_held = 0;
  std::vector<std::string> deltas;
  // Empty braces mean the default caps, with a line limit of 1 MiB. In pieces of 16 KiB, 64 fill
  // it exactly and the 65th passes it, so most of both bodies comes after the end.
  const double time_8 =
      feed_seconds(std::string_view(body).substr(0, 8 * kMiB), 16 * 1024, {}, reader, most_held, deltas);
  const double time_64 = feed_seconds(body, 16 * 1024, {}, reader, most_held, deltas);
  std::printf("no line feed: 8 MiB %.4f s, 64 MiB %.4f s\n", time_8, time_64);
  EXPECT_TRUE(reader.ended());
  EXPECT_EQ(reader.end().error, "connection lost: the AI server sent a line longer than 1 MiB");
  EXPECT_LE(most_held, kMiB);
  EXPECT_EQ(reader.held(), 0U);
  EXPECT_TRUE(deltas.empty());
  // Eight times the bytes may take up to ten times as long, where work growing with the square
  // would take 64 times. The extra millisecond covers times too short to compare.
  EXPECT_LE(time_64, 10 * time_8 + 0.001);
}

// A long line a byte at a time: a line feed is looked for in the new byte
// only, so four times the line takes about four times as long (looking
// through everything pending each time would take sixteen).
TEST(AnswerStreamReader, LongLineInSmallPiecesIsReadInLinearTime) {
  // The run of x fills what head and tail leave, so the line has the asked length, not counting
  // its line feed. The length must be at least that of head and tail together, or the subtraction
  // wraps.
  auto line_of = [](std::size_t bytes) {
    const std::string head = R"(data: {"choices":[{"delta":{"content":")";
    const std::string tail = R"("}}]})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail + "\n";
  };
  const std::string quarter = line_of(256 * 1024);
  // One byte below the 1 MiB line cap, so the line is read and not refused.
  const std::string whole = line_of((1 << 20) - 1);
  AnswerStreamReader reader(false);
  std::size_t most_held = 0;
  std::vector<std::string> deltas;
  const double time_quarter = feed_seconds(quarter, 1, {}, reader, most_held, deltas);
  ASSERT_EQ(deltas.size(), 1U);
  const double time_whole = feed_seconds(whole, 1, {}, reader, most_held, deltas);
  std::printf("a line a byte at a time: 256 KiB %.4f s, 1 MiB %.4f s\n", time_quarter, time_whole);
  ASSERT_EQ(deltas.size(), 1U);
  // Neither head nor tail has an x, so counting them gives the length of the content.
  EXPECT_EQ(deltas[0], std::string(std::count(whole.begin(), whole.end(), 'x'), 'x'));
  EXPECT_FALSE(reader.end().error);
  // Everything but the line feed is held at the peak; the line feed completes the line and frees
  // it.
  EXPECT_EQ(most_held, whole.size() - 1);
  // Ten lies between the four of linear reading and the sixteen of repeated searching, with room
  // for noise on both sides.
  EXPECT_LE(time_whole, 10 * time_quarter);
}

TEST(DescribeErrorReply, Cases) {
  // 6 + 400 + 7 = 413 characters, so the limit of 300 has something to cut.
  const std::string html = "<html>" + std::string(400, 'x') + "</html>";
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // The message may sit in error.message, in message or in error as a plain string. JSON with none
  // of these is quoted as it stands, and so is a body that is not JSON, spaces included. A status
  // without a known phrase still gets a text, and an empty body leaves nothing after the colon.
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"Incorrect API key"}})",
       "the API key was refused (401 Unauthorized): Incorrect API key"},
      {403, R"({"message":"forbidden here"})", "the API key was refused (403 Forbidden): forbidden here"},
      {404, R"({"error":"no such model"})",
       "not found (404 Not Found) — check the model name or server address: no such model"},
      {429, R"({"error":{"message":"slow down"}})",
       "rate limit or credit exhausted (429 Too Many Requests): slow down"},
      {500, html, "500 Internal Server Error: " + html.substr(0, 300)},
      {599, "", "599 <unknown status code>: "},
      {502, "  spaced  ", "502 Bad Gateway:   spaced  "},
      {400, R"({"error":{"code":1}})", R"(400 Bad Request: {"error":{"code":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_error_reply(c.status, c.body), c.text) << c.status;
  // Characters, not bytes, are counted.
  std::string wide;
  // Each turn adds one character of three bytes: 350 characters, 1050 bytes.
  for (int i = 0; i < 350; ++i) wide += "\xEA\xB0\x80";
  // The 27 bytes skipped are the status text with its colon and space. A cut at 300 bytes would
  // leave only 100 characters.
  EXPECT_EQ(codec::utf8_char_count(describe_error_reply(500, wide).substr(27)), 300U);
}

TEST(ReadModelList, Cases) {
  struct Case {
    std::string body;
    std::vector<std::string> names;
  };
  // Entries are taken by id or name, one with neither is skipped, and the result is sorted without
  // doubles. The models/ prefix is removed even when doubled, so two entries meet in gemini-x, and
  // the bare prefix leaves an empty name, which is kept. A data that is not an array is passed
  // over for models.
  const std::vector<Case> cases = {
      {R"({"data":[{"id":"b"},{"id":"a"},{"name":"c"},{"x":1},{"id":"a"}]})", {"a", "b", "c"}},
      {R"({"models":[{"name":"models/gemini-x"},{"name":"models/models/gemini-x"},{"name":"models/"}]})",
       {"", "gemini-x"}},
      {R"({"data":{},"models":[{"id":"m"}]})", {"m"}},
      {R"({"other":[]})", {}},
      {R"([])", {}},
  };
  for (const auto& c : cases) {
    auto names = read_model_list(c.body);
    ASSERT_TRUE(names) << c.body;
    EXPECT_EQ(*names, c.names) << c.body;
  }
  // A body that is not JSON is an error and not an empty list.
  EXPECT_FALSE(read_model_list("<html>"));
}

TEST(ChatRequest, BodiesHeadersAndFallback) {
  auto anthropic = *find_ai_provider("anthropic");
  auto openai = *find_ai_provider("openai");
  // The system text has blanks around it, which must not reach the body.
  ChatJob job{"c1", anthropic, "https://x/v1", "claude-opus-5", "k", {{"user", "hi"}}, std::string("  be brief ")};
  auto r = chat_request(job);
  EXPECT_EQ(r.url, "https://x/v1/messages");
  EXPECT_EQ(
      r.body,
      R"({"model":"claude-opus-5","max_tokens":32000,"stream":true,"messages":[{"role":"user","content":"hi"}],"system":"be brief","fallbacks":"default"})");
  // The order counts in this comparison. The beta header comes first, so once it is gone x-api-key
  // moves to the front, as checked below.
  const Headers expected = {{"anthropic-beta", "server-side-fallback-2026-07-01"},
                            {"x-api-key", "k"},
                            {"anthropic-version", "2023-06-01"},
                            {"Content-Type", "application/json"}};
  EXPECT_EQ(r.headers, expected);
  // With this model both the fallbacks field and its beta header go.
  job.model = "claude-other";
  // Blanks alone are trimmed to nothing, and the field is then left out instead of sent empty.
  job.system = "   ";
  r = chat_request(job);
  EXPECT_EQ(r.body.find("fallbacks"), std::string::npos);
  EXPECT_EQ(r.body.find("system"), std::string::npos);
  EXPECT_EQ(r.headers.front().first, "x-api-key");
  // The same job in the other format: the system text becomes the first message, max_tokens is
  // absent, and without a key there is no header for one.
  job.provider = openai;
  job.key.reset();
  job.system = " sys";
  r = chat_request(job);
  EXPECT_EQ(r.url, "https://x/v1/chat/completions");
  EXPECT_EQ(
      r.body,
      R"({"model":"claude-other","stream":true,"messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}]})");
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "application/json"}}));
}

}  // namespace
}  // namespace vhb::ai
