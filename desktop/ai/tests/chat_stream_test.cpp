// Reading streamed answers, error replies and model lists, as tables of
// what a provider sends and what the window gets.
#include <gtest/gtest.h>

#include "ai/chat_stream.hpp"
#include "codec/text.hpp"

namespace vhb::ai {
namespace {

struct StreamCase {
  const char* name;
  bool anthropic;
  std::vector<std::string> chunks;
  std::vector<std::string> deltas;
  std::optional<std::string> error;
  std::optional<std::string> stop;
};

const std::string kOpenAiHello = R"(data: {"choices":[{"delta":{"content":"Hel"}}]})";

TEST(AnswerStreamReader, Cases) {
  const std::string e_acute = "\xC3\xA9";
  const std::vector<StreamCase> cases = {
      {"split mid-line", false,
       {"data: {\"choices\":[{\"del", "ta\":{\"content\":\"Hel\"}}]}\n", "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n"},
       {"Hel", "lo"}, {}, {}},
      {"CRLF same as LF", false, {kOpenAiHello + "\r\n\r\n", "data: [DONE]\r\n"}, {"Hel"}, {}, {}},
      {"[DONE] without space ends", false, {"data:[DONE]\n" + kOpenAiHello + "\n"}, {}, {}, {}},
      {"Data: is skipped", false, {"Data: [DONE]\n" + kOpenAiHello + "\n"}, {"Hel"}, {}, {}},
      {"unterminated last line dropped", false, {kOpenAiHello + "\n" + kOpenAiHello}, {"Hel"}, {}, {}},
      {"event, comment and blank lines skipped", false, {"event: x\n: ping\n\ndata\ndata: not json\n" + kOpenAiHello + "\n"},
       {"Hel"}, {}, {}},
      {"character cut between chunks", false,
       {"data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3", "\xA9\"}}]}\n"}, {"caf" + e_acute}, {}, {}},
      {"invalid bytes replaced", false, {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n"},
       {"a\xEF\xBF\xBD"}, {}, {}},
      {"empty content passed on", false, {R"(data: {"choices":[{"delta":{"content":""}}]})" "\n"}, {""}, {}, {}},
      {"finish length", false, {R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})" "\n"}, {}, {}, "length"},
      {"finish content_filter", false, {R"(data: {"choices":[{"finish_reason":"content_filter"}]})" "\n"}, {}, {}, "refusal"},
      {"finish stop keeps earlier", false,
       {R"(data: {"choices":[{"finish_reason":"length"}]})" "\n" R"(data: {"choices":[{"finish_reason":"stop"}]})" "\n"},
       {}, {}, "length"},
      {"no choices", false, {R"(data: {"choices":[]})" "\n" R"(data: {"x":1})" "\n"}, {}, {}, {}},
      {"error object message", false, {R"(data: {"error":{"message":"overloaded"}})" "\n" + kOpenAiHello + "\n"}, {},
       "overloaded", {}},
      {"error not an object", false, {R"(data: {"error":"boom"})" "\n"}, {}, "the AI server reported an error", {}},
      {"error empty message", false, {R"(data: {"error":{"message":""}})" "\n"}, {}, "", {}},
      {"anthropic text deltas", true,
       {"event: content_block_delta\n", R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})" "\n",
        R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})" "\n",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":5}})" "\n"},
       {"Hi", ""}, {}, {}},
      {"anthropic message_stop ends", true,
       {R"(data: {"type":"message_stop"})" "\n" R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})" "\n"},
       {}, {}, {}},
      {"anthropic max_tokens", true, {R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})" "\n"}, {}, {},
       "length"},
      {"anthropic refusal", true, {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})" "\n"}, {}, {},
       "refusal"},
      {"anthropic other stop reason", true, {R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})" "\n"}, {},
       {}, {}},
      {"anthropic error event", true,
       {R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})" "\n"}, {}, "Overloaded", {}},
      {"anthropic error without message", true, {R"(data: {"type":"error","error":{"type":"x"}})" "\n"}, {},
       "the AI server reported an error", {}},
  };
  for (const auto& c : cases) {
    AnswerStreamReader reader(c.anthropic);
    std::vector<std::string> deltas;
    for (const auto& chunk : c.chunks) {
      if (reader.feed(codec::as_bytes(chunk), [&](std::string t) { deltas.push_back(std::move(t)); })) break;
    }
    EXPECT_EQ(deltas, c.deltas) << c.name;
    EXPECT_EQ(reader.end().error, c.error) << c.name;
    EXPECT_EQ(reader.end().stop, c.stop) << c.name;
  }
}

TEST(DescribeErrorReply, Cases) {
  const std::string html = "<html>" + std::string(400, 'x') + "</html>";
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"Incorrect API key"}})", "the API key was refused (401 Unauthorized): Incorrect API key"},
      {403, R"({"message":"forbidden here"})", "the API key was refused (403 Forbidden): forbidden here"},
      {404, R"({"error":"no such model"})",
       "not found (404 Not Found) — check the model name or server address: no such model"},
      {429, R"({"error":{"message":"slow down"}})", "rate limit or credit exhausted (429 Too Many Requests): slow down"},
      {500, html, "500 Internal Server Error: " + html.substr(0, 300)},
      {599, "", "599 <unknown status code>: "},
      {502, "  spaced  ", "502 Bad Gateway:   spaced  "},
      {400, R"({"error":{"code":1}})", R"(400 Bad Request: {"error":{"code":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_error_reply(c.status, c.body), c.text) << c.status;
  // Characters, not bytes, are counted.
  std::string wide;
  for (int i = 0; i < 350; ++i) wide += "\xEA\xB0\x80";
  EXPECT_EQ(codec::utf8_char_count(describe_error_reply(500, wide).substr(27)), 300U);
}

TEST(ReadModelList, Cases) {
  struct Case {
    std::string body;
    std::vector<std::string> names;
  };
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
  EXPECT_FALSE(read_model_list("<html>"));
}

TEST(ChatRequest, BodiesHeadersAndFallback) {
  auto anthropic = *find_ai_provider("anthropic");
  auto openai = *find_ai_provider("openai");
  ChatJob job{"c1", anthropic, "https://x/v1", "claude-opus-5", "k", {{"user", "hi"}}, std::string("  be brief ")};
  auto r = chat_request(job);
  EXPECT_EQ(r.url, "https://x/v1/messages");
  EXPECT_EQ(r.body,
            R"({"model":"claude-opus-5","max_tokens":32000,"stream":true,"messages":[{"role":"user","content":"hi"}],"system":"be brief","fallbacks":"default"})");
  const Headers expected = {{"anthropic-beta", "server-side-fallback-2026-07-01"},
                            {"x-api-key", "k"},
                            {"anthropic-version", "2023-06-01"},
                            {"Content-Type", "application/json"}};
  EXPECT_EQ(r.headers, expected);
  job.model = "claude-other";
  job.system = "   ";
  r = chat_request(job);
  EXPECT_EQ(r.body.find("fallbacks"), std::string::npos);
  EXPECT_EQ(r.body.find("system"), std::string::npos);
  EXPECT_EQ(r.headers.front().first, "x-api-key");
  job.provider = openai;
  job.key.reset();
  job.system = " sys";
  r = chat_request(job);
  EXPECT_EQ(r.url, "https://x/v1/chat/completions");
  EXPECT_EQ(r.body,
            R"({"model":"claude-other","stream":true,"messages":[{"role":"system","content":"sys"},{"role":"user","content":"hi"}]})");
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "application/json"}}));
}

}  // namespace
}  // namespace vhb::ai
