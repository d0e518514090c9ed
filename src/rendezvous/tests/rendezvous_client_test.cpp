// The rendezvous client against the Node test server (whose mailbox ids are
// computed by another BLAKE3), over http and https.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "rendezvous/sealing.hpp"
#include "rendezvous/rendezvous_client.hpp"
#include "testing/drive.hpp"
#include "testing/hex.hpp"
#include "testing/paths.hpp"
#include "testing/rendezvous_server.hpp"
#include "testing/result_value.hpp"

namespace vhb::rendezvous {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

TEST(CheckRendezvousUrl, Table) {
  struct Case {
    const char* url;
    std::string want;  // the base, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://rv.example/", "https://rv.example", true},
      {"https://rv.example///", "https://rv.example", true},
      {"https://rv.example/prefix/", "https://rv.example/prefix", true},
      {"http://localhost:8080", "http://localhost:8080", true},
      {"http://127.0.0.1:1/", "http://127.0.0.1:1", true},
      {"http://[::1]:9", "http://[::1]:9", true},
      {"http://rv.example", "the rendezvous URL must use https", false},
      {"http://127.0.0.2", "the rendezvous URL must use https", false},
      {"ftp://rv.example", "the rendezvous URL must use https", false},
      {"wss://rv.example", "the rendezvous URL must use https", false},
      {"rv.example", "invalid rendezvous URL: relative URL without a base", false},
      {"", "invalid rendezvous URL: relative URL without a base", false},
      {"https://", "invalid rendezvous URL: empty host", false},
  };
  for (const auto& c : cases) {
    auto got = normalise_rendezvous_url(c.url);
    // Must stop the test on a mismatch, because the next line reads the value or the error
    // according to c.ok.
    ASSERT_EQ(got.has_value(), c.ok) << c.url;
    EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.url;
  }
  boost::asio::io_context ioc;
  // The factory runs the same normalisation, so the client's base has already lost its slashes.
  auto client = check_rendezvous_url(ioc.get_executor(), "https://rv.example//");
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->base(), "https://rv.example");
}

// The wait is cut to whole seconds, rounding down, and capped at 25: 2900 ms becomes 2 and 60 s
// becomes 25.
TEST(PollWait, Seconds) {
  EXPECT_EQ(poll_wait_seconds(60s), 25U);
  EXPECT_EQ(poll_wait_seconds(2900ms), 2U);
  EXPECT_EQ(poll_wait_seconds(25s), 25U);
  EXPECT_EQ(poll_wait_seconds(0s), 0U);
}

// The parameter picks the scheme, true for https, so each TEST_P below runs over both.
class RendezvousClientTest : public testing::WithRendezvousServer<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override {
    WithRendezvousServer::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function; without this check the
    // code would go on to use a server that may not be there.
    if (HasFatalFailure()) return;
    auto made = check_rendezvous_url(ioc_.get_executor(), base());
    ASSERT_TRUE(made) << made.error();
    client_ = *made;
  }
  std::string base() const { return GetParam() ? server_->https_url() : server_->http_url(); }

  template <class T>
  T run(rt::Task<T> task, std::chrono::seconds limit = 30s) {
    return testing::block_on_real(ioc_, std::move(task), limit);
  }
  SignalingResult<void> send(std::string mailbox, Bytes body) {
    // The lambda captures nothing and takes its arguments by value, so the client, mailbox and
    // body live in the coroutine's own frame until it ends. The poll and turn helpers follow the
    // same pattern.
    return run([](std::shared_ptr<RendezvousClient> c, std::string m, Bytes b) -> rt::Task<SignalingResult<void>> {
      auto op = c->send(std::move(m), std::move(b));
      co_return co_await std::move(op);
    }(client_, std::move(mailbox), std::move(body)));
  }
  SignalingResult<std::vector<PolledMessage>> poll(std::vector<std::string> tokens, std::chrono::nanoseconds wait) {
    return run([](std::shared_ptr<RendezvousClient> c, std::vector<std::string> t,
                  std::chrono::nanoseconds w) -> rt::Task<SignalingResult<std::vector<PolledMessage>>> {
      auto op = c->poll(std::move(t), w);
      co_return co_await std::move(op);
    }(client_, std::move(tokens), wait));
  }
  std::optional<TurnInfo> turn() {
    return run([](std::shared_ptr<RendezvousClient> c) -> rt::Task<std::optional<TurnInfo>> {
      auto op = c->turn();
      co_return co_await std::move(op);
    }(client_));
  }
  nlohmann::json requests() const { return nlohmann::json::parse(server_->requests()); }

  static Mailbox mailbox(std::string_view purpose) {
    RendezvousKeys keys;
    // The first key byte is the length of the purpose, 5 for "offer" and 6 for "answer", so the
    // two mailboxes differ in key as well as in purpose. The same purpose gives the same mailbox
    // on every call.
    keys.mailbox_key[0] = static_cast<std::uint8_t>(purpose.size());
    return derive_mailbox(keys, purpose, testing::bytes_of("input"));
  }

  boost::asio::io_context ioc_;
  std::shared_ptr<RendezvousClient> client_;
};

// The server reports headers as one flat list of name, value, name, value, hence the step of two
// and the i + 1 bound. Names are compared with their case, and a missing header yields a text that
// makes the failed comparison readable.
std::string header(const nlohmann::json& request, std::string_view name) {
  const auto& h = request["headers"];
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    if (h[i] == name) return h[i + 1];
  return "(none)";
}

TEST_P(RendezvousClientTest, SendThenPollDeliversOnceWithExactRequests) {
  const Mailbox box = mailbox("offer");
  ASSERT_TRUE(send(box.id, {0x01, 0xfe}));
  ASSERT_TRUE(send(box.id, {}));
  // Overwriting the first four digits makes a second well-formed token for a mailbox nobody sent
  // to. Both are polled together to show that the messages come back under the token they belong
  // to.
  auto got = poll({"ffff" + box.token.substr(4), box.token}, 60s);
  ASSERT_TRUE(got) << got.error();
  // Messages arrive in the order sent, and an empty body is still delivered as a message.
  EXPECT_EQ(*got, (std::vector<PolledMessage>{{box.token, {0x01, 0xfe}}, {box.token, {}}}));

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["url"], "/v1/send");
  // Base64 without padding: the bytes 01 fe split into the six-bit values 0, 31 and 56, which are
  // "Af4". The bodies are compared as text, so member order and spacing count too.
  EXPECT_EQ(seen[0]["body"], R"({"mailbox":")" + box.id + R"(","body":"Af4"})");
  EXPECT_EQ(seen[1]["body"], R"({"mailbox":")" + box.id + R"(","body":""})");
  EXPECT_EQ(seen[2]["url"], "/v1/poll");
  // The 60 s asked for goes out as 25, the cap, and the tokens keep the caller's order.
  EXPECT_EQ(seen[2]["body"],
            R"({"mailboxes":["ffff)" + box.token.substr(4) + R"(",")" + box.token + R"("],"wait":25})");
  for (const auto& r : seen) {
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    EXPECT_EQ(header(r, "User-Agent"), "vhb/0.5.16");
  }

  // Given once: the next poll waits its 2 s out and finds nothing.
  const auto start = std::chrono::steady_clock::now();
  auto again = poll({box.token}, 2900ms);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty());
  // The request carries 2 s, since 2900 ms is rounded down; 1900 ms leaves a little room for
  // timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(requests().back()["body"], R"({"mailboxes":[")" + box.token + R"("],"wait":2})");

  // With replay on, what was delivered comes again.
  server_->control(R"({"replay":true})");
  // One message is sent and two polls follow, so the second can only find it by replay.
  ASSERT_TRUE(send(box.id, {7}));
  EXPECT_EQ(testing::ok(poll({box.token}, 1s)).size(), 1U);
  EXPECT_EQ(testing::ok(poll({box.token}, 1s)).size(), 1U);
}

TEST_P(RendezvousClientTest, PollWakesWhenAMessageArrives) {
  const Mailbox box = mailbox("answer");
  // The lambda object is gone at the end of this statement while the coroutine is still running.
  // It therefore has to own the client and token as parameters; captures would dangle.
  auto polling = rt::spawn(
      ioc_.get_executor(),
      [](std::shared_ptr<RendezvousClient> c, std::string t) -> rt::Task<SignalingResult<std::vector<PolledMessage>>> {
        auto op = c->poll({t}, 25s);
        co_return co_await std::move(op);
      }(client_, box.token));
  // The condition never holds, so this just runs the loop for 300 ms, giving the poll time to
  // reach the server and start waiting before the message is sent.
  testing::run_until_real(
      ioc_, [] { return false; }, 300ms);
  const auto start = std::chrono::steady_clock::now();
  // This drives the same io_context as the pending poll, so the poll can make progress, or even
  // finish, inside this call.
  ASSERT_TRUE(send(box.id, {1, 2, 3}));
  ASSERT_TRUE(testing::run_until_real(
      ioc_, [&] { return polling.is_finished(); }, 10s));
  // Well under the 25 s the poll asked for, so it was the message that ended it and not the wait
  // running out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_P(RendezvousClientTest, PollReplyRules) {
  const Mailbox box = mailbox("offer");
  struct Case {
    const char* label;
    std::string reply;
    std::optional<std::vector<PolledMessage>> want;  // none: the poll fails
  };
  const std::string t = box.token;
  // A body that is not base64 or a mailbox that was not asked for drops that message alone, while
  // a reply without "messages" fails the whole poll. The empty lists are spelled out because a
  // bare {} would make the optional none, which means failure here. "AAE" decodes to 00 01 and
  // "AQ" to 01.
  const std::vector<Case> cases = {
      {"unpadded", R"({"messages":[{"mailbox":")" + t + R"(","body":"AAE"}]})", {{{t, {0, 1}}}}},
      {"one = appended", R"({"messages":[{"mailbox":")" + t + R"(","body":"AAE="}]})", {{{t, {0, 1}}}}},
      {"not base64",
       R"({"messages":[{"mailbox":")" + t + R"(","body":"A*E"},{"mailbox":")" + t + R"(","body":"AQ"}]})",
       {{{t, {1}}}}},
      {"foreign mailbox", R"({"messages":[{"mailbox":"other","body":"AAE"}]})", std::vector<PolledMessage>{}},
      {"empty list, extra member", R"({"messages":[],"more":true})", std::vector<PolledMessage>{}},
      {"empty object", "{}", std::nullopt},
      {"not JSON", "nope", std::nullopt},
  };
  for (const auto& c : cases) {
    server_->control(nlohmann::json{{"messages", {{"token", t}, {"body", c.reply}}}}.dump());
    auto got = poll({t}, 1s);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.label << (got ? "" : ": " + got.error());
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.label;
    } else {
      // A reply that is JSON of the wrong shape and one that is no JSON at all share this prefix;
      // what follows it is left open.
      EXPECT_TRUE(got.error().starts_with("error decoding response body: ")) << got.error();
    }
  }
  // Over 4 MiB the reply is not held: the poll fails as undecodable.
  const std::string huge =
      R"({"messages":[{"mailbox":")" + t + R"(","body":")" + std::string(4 * 1024 * 1024, 'A') + R"("}]})";
  server_->control(nlohmann::json{{"messages", {{"token", t}, {"body", huge}}}}.dump());
  auto too_big = poll({t}, 1s);
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().starts_with("error decoding response body: ")) << too_big.error();
  server_->control(nlohmann::json{{"messages", {{"token", t}, {"body", "{}"}}}}.dump());
}

TEST_P(RendezvousClientTest, ErrorStatuses) {
  struct Case {
    const char* path;
    int status;
    std::string want;
  };
  // The 204 row passes the status check, as a success, and fails later because there is no JSON to
  // read. Its empty text marks that case for the check below.
  const std::vector<Case> cases = {
      {"/v1/send", 503, "rendezvous refused the message: 503 Service Unavailable"},
      {"/v1/send", 413, "rendezvous refused the message: 413 Payload Too Large"},
      {"/v1/poll", 500, "rendezvous poll failed: 500 Internal Server Error"},
      {"/v1/poll", 204, ""},
  };
  const Mailbox box = mailbox("offer");
  for (const auto& c : cases) {
    server_->control(nlohmann::json{{"force", {{"path", c.path}, {"status", c.status}, {"body", "x"}}}}.dump());
    std::string error;
    // The path is a const char*, so without the string_view this would compare pointers instead of
    // text.
    if (std::string_view(c.path) == "/v1/send") {
      auto got = send(box.id, {1});
      ASSERT_FALSE(got);
      error = got.error();
    } else {
      auto got = poll({box.token}, 1s);
      ASSERT_FALSE(got);
      error = got.error();
    }
    if (c.want.empty()) {
      // No body to decode.
      EXPECT_TRUE(error.starts_with("error decoding response body: ")) << error;
    } else {
      EXPECT_EQ(error, c.want);
    }
    server_->control(nlohmann::json{{"force", {{"path", c.path}, {"status", 0}}}}.dump());
  }
}

TEST_P(RendezvousClientTest, Turn) {
  // The list mixes a STUN and a TURN URL under one set of credentials; just the TURN one is kept.
  // The white space after the JSON value is accepted.
  server_->control(
      R"({"turn":{"mode":"reply","body":"{\"ttl\":600,\"iceServers\":[{\"urls\":[\"stun:s\",\"turn:t:3478\"],\"username\":\"u\",\"credential\":\"c\"}]} \n"}})");
  EXPECT_EQ(turn(), (TurnInfo{{{"turn:t:3478", "u", "c"}}, 600}));
  EXPECT_EQ(requests().back()["method"], "GET");
  EXPECT_EQ(requests().back()["url"], "/v1/turn");
  // Two JSON values in a row make the reply unreadable, although each is valid by itself.
  server_->control(R"({"turn":{"mode":"reply","body":"{} {}"}})");
  EXPECT_EQ(turn(), std::nullopt);
  server_->control(R"({"turn":{"mode":"404"}})");
  EXPECT_EQ(turn(), std::nullopt);
}

// The generator turns the parameter into the test name's suffix, so a failure shows which scheme
// it came from.
INSTANTIATE_TEST_SUITE_P(Schemes, RendezvousClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// Unreachable services and a stalled TURN lookup, once (the stall takes the 8 s limit).
TEST(RendezvousClientFailures, UnreachableAndStall) {
  // There is no fixture here, so the server is started, checked and prepared by hand.
  testing::RendezvousServer server(testing::source_file("tests/rendezvous/server.js"));
  ASSERT_TRUE(server.started()) << server.start_error();
  testing::prepare_for_test(server);
  boost::asio::io_context ioc;
  // Making a client does not need the service to answer: this succeeds, and the failure shows up
  // when something is sent.
  auto dead = testing::ok(check_rendezvous_url(ioc.get_executor(), "http://127.0.0.1:1"));
  auto sent = testing::block_on_real(ioc, [](std::shared_ptr<RendezvousClient> c) -> rt::Task<SignalingResult<void>> {
    auto op = c->send("g", {});
    co_return co_await std::move(op);
  }(dead));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("rendezvous unreachable: ")) << sent.error();

  // A base with a path prefix keeps it.
  server.control(R"({"turn":{"mode":"stall"}})");
  // Normalising strips the two slashes and leaves "/prefix", to which the client adds "/v1/turn".
  auto client = testing::ok(check_rendezvous_url(ioc.get_executor(), server.http_url() + "/prefix//"));
  const auto start = std::chrono::steady_clock::now();
  auto info = testing::block_on_real(ioc, [](std::shared_ptr<RendezvousClient> c) -> rt::Task<std::optional<TurnInfo>> {
    auto op = c->turn();
    co_return co_await std::move(op);
  }(client));
  EXPECT_EQ(info, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the client really waited for the stalled reply, and the upper one
  // that its own limit ended the wait; both leave room around 8 s.
  EXPECT_GE(took, 7s);
  EXPECT_LT(took, 15s);
  EXPECT_EQ(nlohmann::json::parse(server.requests()).back()["url"], "/prefix/v1/turn");
}

}  // namespace
}  // namespace vhb::rendezvous
