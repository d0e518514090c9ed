// Chats and model lists against provider stand-ins on loopback, with the
// keys in a real keyring.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <mutex>

#include "ai/ai_settings.hpp"
#include "ai/chat_client.hpp"
#include "codec/text.hpp"
#include "platform/file_contents.hpp"
#include "keyring_session.hpp"
#include "provider_stand_in.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::ai {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Done {
  std::optional<std::string> error;
  std::optional<std::string> stop;
};

// What the window got: each chat's events in order.
struct Recorded {
  // Held by both callbacks, wait_done() and events() while they touch the maps.
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> events;
  // A list, so that a second end for the same id shows as a size of 2 and does not overwrite the
  // first.
  std::map<std::string, std::vector<Done>> done;
};

// Bytes as the stand-in's latin-1 chunk text.
std::string raw(std::string_view bytes) {
  std::string out;
  // 0xC3 becomes the character U+00C3, which stands for that one byte. The loop variable is
  // unsigned because a plain char may be negative from 0x80 up.
  for (unsigned char c : bytes) codec::append_utf8(out, c);
  return out;
}

// dump() leaves non-ASCII text as UTF-8, and the line feed completes the data line, so each result
// is a whole event by itself.
std::string openai_delta(std::string_view text) {
  return "data: " + json({{"choices", {{{"delta", {{"content", text}}}}}}}).dump() + "\n";
}

class ChatClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stand_in_ = new testing::ProviderStandIn(); }
  static void TearDownTestSuite() {
    delete stand_in_;
    stand_in_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(testing::shared_keyring().started()) << testing::shared_keyring().error();
    ASSERT_TRUE(stand_in_->started()) << stand_in_->error();
    ::setenv("SSL_CERT_FILE", stand_in_->ca_file().c_str(), 1);
    ::setenv("NO_PROXY", "*", 1);
    // Drops what the test before left behind, so a test can expect exactly one logged request.
    stand_in_->control({{"reset", true}});
    keys_ = system_ai_key_store();
    // The keyring is shared between tests too; a key left in it would let a missing-key case
    // start.
    for (const auto& p : ai_providers()) keys_->remove(p.id);
    AiEvents events;
    // The callbacks hold Recorded through their own shared_ptr and not through the fixture, so one
    // that fires late still has somewhere to write.
    events.delta = [r = recorded_](const std::string& id, const std::string& text) {
      std::lock_guard lock(r->mutex);
      r->events[id].push_back("delta " + text);
    };
    events.done = [r = recorded_](const std::string& id, const std::optional<std::string>& error,
                                  const std::optional<std::string>& stop) {
      std::lock_guard lock(r->mutex);
      r->events[id].push_back("done");
      r->done[id].push_back({error, stop});
    };
    AiLimits limits;
    // A stalled stream ends after 2 s of silence, well inside the 60 s waits below.
    limits.chat_idle = 2s;
    // Gets the same directory and key store that configure() writes to.
    ai_ = std::make_shared<AiState>(ioc_.get_executor(), keys_, dir_.path(), events, limits);
  }

  // An empty model or address can be saved; a missing model is refused when a chat starts. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void configure(const std::string& provider, std::optional<std::string> key, std::string model, std::string base) {
    auto saved = save_ai_config(*keys_, dir_.path(), {provider, std::move(key), std::move(model), std::move(base)});
    ASSERT_TRUE(saved) << saved.error();
  }

  // Runs until every listed chat has its "ai-done"; gives each one's end.
  std::map<std::string, Done> wait_done(const std::vector<std::string>& ids) {
    bool all = vhb::testing::run_until_real(
        ioc_,
        [&] {
          // Locked anew for each look, so the callbacks can write in between.
          std::lock_guard lock(recorded_->mutex);
          for (const auto& id : ids) {
            if (!recorded_->done.contains(id)) return false;
          }
          return true;
        },
        60s);
    EXPECT_TRUE(all);
    std::lock_guard lock(recorded_->mutex);
    std::map<std::string, Done> out;
    for (const auto& id : ids) {
      // An id that timed out is left out. chat() then reads an empty Done, which looks like a
      // plain end, so the failed expectation above is what tells the two apart.
      if (recorded_->done.contains(id)) out[id] = recorded_->done[id].front();
    }
    return out;
  }

  std::vector<std::string> events(const std::string& id) {
    std::lock_guard lock(recorded_->mutex);
    // An id without events gives an empty list, which operator[] also adds to the map.
    return recorded_->events[id];
  }

  Done chat(const std::string& id, const std::string& provider, std::optional<std::string> system = std::nullopt) {
    auto started = ai_->resolve_ai_endpoint(id, provider, {{"user", "hello"}}, std::move(system));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    // A refused start has no end to wait for.
    if (!started) return {};
    return wait_done({id})[id];
  }

  // Errors found while preparing and errors from the fetch come back through the same result.
  boost::system::result<std::vector<std::string>, std::string> models(const std::string& provider) {
    auto query = ai_->prepare_model_list(provider);
    if (!query) return query.error();
    return vhb::testing::block_on_real(ioc_, ai_->fetch_models(*query), 60s);
  }

  static inline testing::ProviderStandIn* stand_in_ = nullptr;
  // Declared before ai_, so it is destroyed after the fixture has let go of the state that runs on
  // it.
  boost::asio::io_context ioc_;
  vhb::testing::TempDir dir_;
  std::shared_ptr<AiKeyStore> keys_;
  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
  std::shared_ptr<AiState> ai_;
};

TEST_F(ChatClientTest, StreamedAnswersEndAsTheTableSays) {
  configure("custom", std::nullopt, "m", stand_in_->http_url() + "/v1");
  struct Case {
    const char* name;
    int status;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
    std::optional<std::string> error;
    std::optional<std::string> stop;
  };
  // The first case cuts this line after byte 10 and before its last 13 bytes: 10 + (size - 23) +
  // 13 is the whole line again, so it must come out as a single delta.
  const std::string half = openai_delta("caf\xC3\xA9");
  // An error status yields no deltas, only a described end, while a 200 reply may still end in an
  // error after some deltas. The 500 page is quoted up to 300 characters: 12 of tags plus 288 z.
  // In the last case neither 768 KiB piece passes the 1 MiB cap, but together they make 1.5 MiB
  // without a line feed.
  const std::vector<Case> cases = {
      {"split lines and a cut character",
       200,
       {raw(half.substr(0, 10)), raw(half.substr(10, half.size() - 23)), raw(half.substr(half.size() - 13)),
        openai_delta("!") + "data: [DONE]\n"},
       {"delta caf\xC3\xA9", "delta !", "done"},
       {},
       {}},
      {"CRLF and [DONE] without space",
       200,
       {openai_delta("a").insert(0, "") + "\r\n", "data:[DONE]\r\n", openai_delta("b")},
       {"delta a", "done"},
       {},
       {}},
      {"Data: skipped, unterminated last line dropped",
       200,
       {"Data: [DONE]\n", openai_delta("x"), "data: [DONE]"},
       {"delta x", "done"},
       {},
       {}},
      {"finish length",
       200,
       {R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})"
        "\n"},
       {"done"},
       {},
       "length"},
      {"error event",
       200,
       {openai_delta("p"),
        R"(data: {"error":{"message":"quota"}})"
        "\n",
        openai_delta("q")},
       {"delta p", "done"},
       "quota",
       {}},
      {"401",
       401,
       {R"({"error":{"message":"bad key"}})"},
       {"done"},
       "the API key was refused (401 Unauthorized): bad key",
       {}},
      {"404",
       404,
       {R"({"message":"no model"})"},
       {"done"},
       "not found (404 Not Found) — check the model name or server address: no model",
       {}},
      {"429",
       429,
       {R"({"error":"later"})"},
       {"done"},
       "rate limit or credit exhausted (429 Too Many Requests): later",
       {}},
      {"HTML 500",
       500,
       {"<html><body>" + std::string(320, 'z') + "</body></html>"},
       {"done"},
       "500 Internal Server Error: <html><body>" + std::string(288, 'z'),
       {}},
      {"data lines in an error page are not read",
       503,
       {openai_delta("no")},
       {"done"},
       "503 Service Unavailable: " + openai_delta("no"),
       {}},
      {"a line that never ends",
       200,
       {openai_delta("a"), std::string(768 * 1024, 'x'), std::string(768 * 1024, 'x')},
       {"delta a", "done"},
       "connection lost: the AI server sent a line longer than 1 MiB",
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    stand_in_->route("/v1/chat/completions", c.status, c.chunks);
    // Events pile up per id, so each case gets its own.
    const std::string id = "case" + std::to_string(n++);
    Done d = chat(id, "custom");
    EXPECT_EQ(events(id), c.events) << c.name;
    EXPECT_EQ(d.error, c.error) << c.name;
    EXPECT_EQ(d.stop, c.stop) << c.name;
  }
}

TEST_F(ChatClientTest, AnthropicRequestAndStream) {
  configure("anthropic", "ak-1", "claude-opus-5", stand_in_->https_url() + "/v1");
  // The delta after message_stop must not show among the events, since the answer is over by then.
  stand_in_->route("/v1/messages", 200,
                   {"event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
                    R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})"
                    "\n",
                    R"(data: {"type":"message_delta","delta":{"stop_reason":"max_tokens"}})"
                    "\n",
                    R"(data: {"type":"message_stop"})"
                    "\n",
                    openai_delta("after")});
  Done d = chat("a1", "anthropic", " be short ");
  EXPECT_EQ(events("a1"), (std::vector<std::string>{"delta Hi", "done"}));
  // max_tokens is reported under the same name as OpenAI's length.
  EXPECT_EQ(d.stop, "length");
  auto seen = stand_in_->requests();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(
      seen[0]["body"],
      R"({"model":"claude-opus-5","max_tokens":32000,"stream":true,"messages":[{"role":"user","content":"hello"}],"system":"be short","fallbacks":"default"})");
  auto headers = seen[0]["headers"].get<std::vector<std::string>>();
  // Headers arrive as a flat list of name, value, name, value, hence the steps of two. HTTP
  // ignores the case of names, so they are lowered before comparing; the argument must already be
  // in lower case.
  auto value_of = [&](std::string_view name) -> std::string {
    for (std::size_t i = 0; i + 1 < headers.size(); i += 2)
      if (codec::to_lowercase(headers[i]) == name) return headers[i + 1];
    return "(none)";
  };
  EXPECT_EQ(value_of("x-api-key"), "ak-1");
  EXPECT_EQ(value_of("anthropic-version"), "2023-06-01");
  EXPECT_EQ(value_of("anthropic-beta"), "server-side-fallback-2026-07-01");
  EXPECT_EQ(value_of("user-agent"), "VantlerHub/0.5.16");
  EXPECT_EQ(value_of("authorization"), "(none)");
  // The key went to the server and nowhere else the window or a file sees.
  for (const auto& e : events("a1")) EXPECT_EQ(e.find("ak-1"), std::string::npos);
  auto text = platform::read_file_contents(dir_.path() / "ai.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("ak-1"), std::string::npos);
}

// Each refusal comes back from the call itself, before a chat exists: the id x is used throughout
// without being reported as running, and no event is recorded for it.
TEST_F(ChatClientTest, CheckedBeforeStarting) {
  EXPECT_EQ(ai_->resolve_ai_endpoint("x", "yiyan", {{"user", "a"}}, {}).error(), "unknown AI provider yiyan");
  EXPECT_EQ(ai_->resolve_ai_endpoint("x", "custom", {{"user", "a"}}, {}).error(),
            "set the server address (base URL) first");
  // Model and key are both missing here, and the model is the one named.
  configure("openai", std::nullopt, "", "https://x.example/v1");
  EXPECT_EQ(ai_->resolve_ai_endpoint("x", "openai", {{"user", "a"}}, {}).error(), "choose a model first");
  configure("openai", std::nullopt, "gpt", "");
  EXPECT_EQ(ai_->resolve_ai_endpoint("x", "openai", {{"user", "a"}}, {}).error(), "save the API key first");
  configure("openai", "k", "gpt", "");
  // With model and key in place only the messages are left to object to: none at all, then a
  // system message alone.
  EXPECT_EQ(ai_->resolve_ai_endpoint("x", "openai", {}, {}).error(), "invalid conversation");
  EXPECT_EQ(ai_->resolve_ai_endpoint("x", "openai", {{"system", "a"}}, {}).error(), "invalid conversation");
  // A key saved for the real service is not sent to an address saved later.
  configure("openai", std::nullopt, "gpt", stand_in_->http_url() + "/v1");
  EXPECT_EQ(ai_->resolve_ai_endpoint("x", "openai", {{"user", "a"}}, {}).error(), "save the API key first");
  EXPECT_EQ(models("openai").error(), "save the API key first");
  // Runs whatever a refused start might have posted, so that the empty list below proves
  // something.
  ioc_.poll();
  EXPECT_TRUE(events("x").empty());
}

TEST_F(ChatClientTest, NoKeyNoHeaderAndControlCharactersRefused) {
  stand_in_->route("/v1/chat/completions", 200, {"data: [DONE]\n"});
  // ollama starts without a key, where openai is refused.
  configure("ollama", std::nullopt, "llama", stand_in_->http_url() + "/v1");
  chat("o1", "ollama");
  auto seen = stand_in_->requests();
  ASSERT_EQ(seen.size(), 1U);
  const std::string headers = seen[0]["headers"].dump();
  EXPECT_EQ(headers.find("Authorization"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Bearer"), 0U);
  // The escape ends after 01 because k is no hex digit, so the key holds one control character. It
  // can be saved, and the chat starts, but it ends in an error before a request goes out.
  configure("ollama", "bad\x01key", "llama", "");
  Done d = chat("o2", "ollama");
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(d.error->starts_with("could not reach the AI server: ")) << *d.error;
  EXPECT_EQ(d.error->find("bad"), std::string::npos) << "the key is never shown";
  EXPECT_EQ(stand_in_->requests().size(), 1U) << "nothing is sent";
  auto listed = models("ollama");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().find("bad"), std::string::npos);
}

TEST_F(ChatClientTest, FourAtOnceAndCancel) {
  configure("custom", std::nullopt, "m", stand_in_->http_url() + "/v1");
  // The stall keeps the connections open after both deltas, so the four chats are still running
  // when they are cancelled; that has to happen within the 2 s idle limit.
  stand_in_->route("/v1/chat/completions", 200, {openai_delta("one"), openai_delta("two")}, /*stall=*/true);
  for (const auto& id : {"c1", "c2", "c3", "c4"})
    ASSERT_TRUE(ai_->resolve_ai_endpoint(id, "custom", {{"user", "a"}}, {}));
  EXPECT_EQ(ai_->resolve_ai_endpoint("c1", "custom", {{"user", "a"}}, {}).error(),
            "an answer with this id is already running");
  // Cancelling only after both deltas have arrived fixes the order of events compared below.
  ASSERT_TRUE(vhb::testing::run_until_real(
      ioc_,
      [&] {
        for (const auto& id : {"c1", "c2", "c3", "c4"})
          if (events(id).size() < 2) return false;
        return true;
      },
      60s));
  for (const auto& id : {"c1", "c2", "c3", "c4"}) {
    // The first cancel gives up the id, so the second finds nothing, just like an id that was
    // never used.
    EXPECT_TRUE(ai_->cancel_chat(id));
    EXPECT_FALSE(ai_->cancel_chat(id));
  }
  EXPECT_FALSE(ai_->cancel_chat("never"));
  // Nothing follows the cancel's "ai-done", however long the task takes to go.
  vhb::testing::run_until_real(
      ioc_, [] { return false; }, 300ms);
  for (const auto& id : {"c1", "c2", "c3", "c4"}) {
    EXPECT_EQ(events(id), (std::vector<std::string>{"delta one", "delta two", "done"})) << id;
    ASSERT_EQ(recorded_->done[id].size(), 1U);
    // A cancel is told as a stop reason, not as an error.
    EXPECT_EQ(recorded_->done[id][0].stop, "cancelled");
    EXPECT_EQ(recorded_->done[id][0].error, std::nullopt);
  }
  // The id is free again.
  stand_in_->route("/v1/chat/completions", 200, {"data: [DONE]\n"});
  // Only the start is checked; the reply is not waited for.
  ASSERT_TRUE(ai_->resolve_ai_endpoint("c1", "custom", {{"user", "a"}}, {}));
}

TEST_F(ChatClientTest, SilentStreamIsLostAndUnreachableServer) {
  configure("custom", std::nullopt, "m", stand_in_->http_url() + "/v1");
  stand_in_->route("/v1/chat/completions", 200, {openai_delta("x")}, /*stall=*/true);
  // One delta arrives and then nothing, so the idle limit ends the chat. The answer had begun,
  // which is why the text speaks of a lost connection and not of an unreachable server.
  Done d = chat("s1", "custom");
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(d.error->starts_with("connection lost: ")) << *d.error;
  // Nothing is expected to listen on port 1, so this fails before any reply.
  configure("custom", std::nullopt, "m", "http://127.0.0.1:1/v1");
  d = chat("s2", "custom");
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(d.error->starts_with("could not reach the AI server: ")) << *d.error;
}

TEST_F(ChatClientTest, SelfSignedServerFailsUnderTheSystemStore) {
  configure("custom", std::nullopt, "m", stand_in_->https_url() + "/v1");
  stand_in_->route("/v1/chat/completions", 200, {"data: [DONE]\n"});
  ::unsetenv("SSL_CERT_FILE");
  Done d = chat("t1", "custom");
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(d.error->starts_with("could not reach the AI server: ")) << *d.error;
}

TEST_F(ChatClientTest, ModelLists) {
  // Listing models works without a chosen model.
  configure("gemini", "gk", "", stand_in_->https_url() + "/v1");
  stand_in_->route(
      "/v1/models", 200,
      {R"({"models":[{"name":"models/gemini-b"},{"name":"models/gemini-a"},{"name":"models/gemini-a"}]})"});
  // Three names become two: the models/ prefix goes, the double is dropped and the rest is sorted.
  EXPECT_EQ(*models("gemini"), (std::vector<std::string>{"gemini-a", "gemini-b"}));
  auto seen = stand_in_->requests();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_NE(seen[0]["headers"].dump().find("Bearer gk"), std::string::npos);
  // JSON without a list counts as an empty list; the body that is not JSON, further down, is an
  // error.
  stand_in_->route("/v1/models", 200, {R"({"nothing":1})"});
  EXPECT_EQ(*models("gemini"), std::vector<std::string>{});
  stand_in_->route("/v1/models", 401, {R"({"error":{"message":"nope"}})"});
  EXPECT_EQ(models("gemini").error(), "the API key was refused (401 Unauthorized): nope");
  stand_in_->route("/v1/models", 200, {"<html>"});
  EXPECT_FALSE(models("gemini"));
}

}  // namespace
}  // namespace vhb::ai
