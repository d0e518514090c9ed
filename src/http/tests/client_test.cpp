// The HTTP client against the Node test server, over http and over https
// with a test CA named by SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "testing/drive.hpp"
#include "testing/paths.hpp"
#include "testing/rendezvous_server.hpp"

namespace vhb::http {
namespace {

using namespace std::chrono_literals;

// Exercises the HTTP client end to end: `client` builds one on the fixture's io_context, `perform`
// runs a request on that context and blocks for its result, and the tests compare the result with
// what they expect. Where a test needs a certain reply, it first scripts the server through
// `control`; where it matters what was sent, it reads back `requests`. The last test needs no
// server and checks the status line texts alone.
class HttpClientTest : public testing::WithRendezvousServer<> {
 protected:
  // Only an empty user agent is filled in, so a test can set other options and still send the name
  // that the header check expects.
  std::shared_ptr<Client> client(ClientOptions options = {}) {
    if (options.user_agent.empty()) options.user_agent = "vhb-test/1";
    auto c = Client::create(ioc_.get_executor(), std::move(options));
    EXPECT_TRUE(c);
    return *c;
  }

  HttpResult<Response> perform(const std::shared_ptr<Client>& c, Request request, std::chrono::seconds limit = 30s) {
    // The lambda captures nothing and takes both values as parameters, because parameters are kept
    // in the coroutine frame while captures would die with the temporary lambda.
    auto task = [](std::shared_ptr<Client> c, Request r) -> rt::Task<HttpResult<Response>> {
      auto op = c->perform(std::move(r));
      co_return co_await std::move(op);
    }(c, std::move(request));
    return testing::block_on_real(ioc_, std::move(task), limit);
  }

  // Clients take their executor from this context, so their work advances only while a test runs
  // it. Tests hold their clients as locals, which go before this member does.
  boost::asio::io_context ioc_;
};

TEST_F(HttpClientTest, StatusBodyAndRequestOverBothSchemes) {
  auto c = client();
  for (const auto& base : {server_->http_url(), server_->https_url()}) {
    // Empties the server's record on each pass; otherwise the https pass would also see the http
    // request and the count of one would fail.
    server_->control(R"({"clear_requests":true})");
    Request r;
    r.method = "POST";
    r.url = base + "/nowhere";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"a":1})";
    auto got = perform(c, r);
    ASSERT_TRUE(got) << base << ": " << got.error().display();
    EXPECT_EQ(got->status, 404);
    EXPECT_EQ(got->body, R"({"error":"not found"})");
    // The announced length must match the 21 bytes received.
    EXPECT_EQ(got->content_length, got->body.size());
    auto seen = nlohmann::json::parse(server_->requests());
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["body"], R"({"a":1})");
    auto headers = seen[0]["headers"].get<std::vector<std::string>>();
    // The server lists headers flat, as name, value, name, value. Hence the step of two, and `i +
    // 1 < size` also copes with an empty list, where `size - 1` would wrap around. Names are
    // compared with their exact case.
    auto value_of = [&](std::string_view name) -> std::string {
      for (std::size_t i = 0; i + 1 < headers.size(); i += 2)
        if (headers[i] == name) return headers[i + 1];
      return "(none)";
    };
    EXPECT_EQ(value_of("User-Agent"), "vhb-test/1");
    EXPECT_EQ(value_of("Content-Type"), "application/json");
    // libcurl can add an Expect header to a POST by itself; "(none)" shows that it was not sent.
    EXPECT_EQ(value_of("Expect"), "(none)");
  }
}

// With the variable gone, nothing names the test CA, so the https server that the previous test
// reached must now be refused. It is cleared before the client is created.
TEST_F(HttpClientTest, CertificateIsChecked) {
  ::unsetenv("SSL_CERT_FILE");
  auto c = client();
  Request r;
  r.url = server_->https_url() + "/v1/turn";
  auto got = perform(c, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), HttpError::Kind::transport);
  EXPECT_FALSE(got.error().display().empty());
}

// The cap is inclusive: a body of 5000 bytes fails at 4999 and passes at 5000. `perform` takes the
// request by value, so `r` can be changed and sent again.
TEST_F(HttpClientTest, BodyCapAndStreaming) {
  auto c = client();
  std::string big(5000, 'x');
  server_->control(nlohmann::json{{"force", {{"path", "/big"}, {"status", 200}, {"body", big}}}}.dump());
  Request r;
  r.url = server_->http_url() + "/big";
  r.max_body = 4999;
  auto capped = perform(c, r);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind(), HttpError::Kind::body_too_large);
  EXPECT_EQ(capped.error().display(), "response body larger than 4999 bytes");
  r.max_body = 5000;
  auto whole = perform(c, r);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, big);

  std::string streamed;
  // A cap of 1 would refuse this body if it applied to streamed data; with a sink set, all 5000
  // bytes must still come through.
  r.max_body = 1;
  r.sink = [&](std::span<const std::uint8_t> piece) {
    streamed.append(piece.begin(), piece.end());
    return true;
  };
  auto sunk = perform(c, r);
  ASSERT_TRUE(sunk);
  EXPECT_EQ(streamed, big);
  // Streamed bytes go to the sink alone, so the body stays empty while the announced length is
  // still reported.
  EXPECT_TRUE(sunk->body.empty());
  EXPECT_EQ(sunk->content_length, 5000U);
}

TEST_F(HttpClientTest, HeadBeforeTheBody) {
  auto c = client();
  std::string big(5000, 'y');
  for (int status : {200, 404}) {
    server_->control(nlohmann::json{{"force", {{"path", "/head"}, {"status", status}, {"body", big}}}}.dump());
    // Declared inside the loop so that each status starts with no heads; the size check below then
    // proves one call per response.
    std::vector<std::pair<int, std::optional<std::uint64_t>>> heads;
    std::size_t sunk = 0;
    Request r;
    r.url = server_->http_url() + "/head";
    // Returning false turns the body down. For 404 this must not become an error: `perform` still
    // succeeds and gives the status.
    r.on_head = [&](int s, std::optional<std::uint64_t> length) {
      heads.emplace_back(s, length);
      return s == 200;
    };
    r.sink = [&](std::span<const std::uint8_t> piece) {
      sunk += piece.size();
      return true;
    };
    auto got = perform(c, r);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->status, status);
    ASSERT_EQ(heads.size(), 1U);
    EXPECT_EQ(heads[0], std::make_pair(status, std::optional<std::uint64_t>(5000)));
    // Refused at its head, the body never reaches the sink.
    EXPECT_EQ(sunk, status == 200 ? 5000U : 0U);
  }
}

TEST_F(HttpClientTest, HeaderValuesThatWouldEndTheHeaderAreRefused) {
  auto c = client();
  // The third value needs its explicit length of 3, since a plain literal would stop at the NUL
  // and leave the valid value "a".
  for (const std::string& value :
       {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    server_->control(R"({"clear_requests":true})");
    Request r;
    r.url = server_->http_url() + "/v1/turn";
    r.headers = {{"Authorization", "Bearer " + value}};
    auto got = perform(c, r);
    ASSERT_FALSE(got);
    // The message names the header but not its value, which here would be a credential.
    EXPECT_EQ(got.error().display(), "invalid HTTP header value for `Authorization`");
    EXPECT_EQ(nlohmann::json::parse(server_->requests()).size(), 0U) << "nothing is sent";
  }
  // A tab is the control character that a value may hold, so it gives no refusal.
  EXPECT_EQ(header_refusal("X-Key", "tab\there"), std::nullopt);
  EXPECT_EQ(header_refusal("Bad Name", "v"), "invalid HTTP header name `Bad Name`");
}

TEST_F(HttpClientTest, HostsInTheInvalidDomainFailAtOnce) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  // The host comes back as written, with its case and final dot but without user or port. The last
  // label must be exactly "invalid": neither "notinvalid", nor "invalid" as an earlier label or in
  // the path, counts.
  const Case cases[] = {
      {"https://rendezvous.vhb.invalid/v1/turn", "rendezvous.vhb.invalid"},
      {"https://user@Share.VHB.Invalid.:8443/x?y", "Share.VHB.Invalid."},
      {"http://invalid", "invalid"},
      {"https://invalid.example.com/", std::nullopt},
      {"https://notinvalid/", std::nullopt},
      {"http://[::1]:80/a.invalid", std::nullopt},
      {"no scheme", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reserved_invalid_host(c.url), c.host) << c.url;
  auto client_ = client();
  Request r;
  r.url = "https://rendezvous.vhb.invalid/v1/turn";
  auto got = perform(client_, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "Could not resolve host: rendezvous.vhb.invalid");
  // A name that only looks alike is looked up as usual: here it reaches the test server.
  r.url = server_->http_url() + "/v1/turn?invalid";
  EXPECT_TRUE(perform(client_, r));
}

TEST_F(HttpClientTest, TimeoutsAndCancel) {
  server_->control(R"({"turn":{"mode":"stall"}})");
  // The empty user agent is replaced by `client`. The 10 s timeout is long on purpose, so that
  // neither half of this test can pass by waiting for it.
  auto c = client({.user_agent = "", .connect_timeout = 2000ms, .timeout = 10000ms, .idle_timeout = {}});
  Request r;
  r.url = server_->http_url() + "/v1/turn";
  // The request's own 300 ms must win over the client's 10 s; ending within 5 s shows that it did.
  r.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = perform(c, r);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), HttpError::Kind::transport);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  rt::CancellationToken token;
  // Without this reset the 300 ms limit could end the request, and the test would not show that
  // the token did.
  r.timeout.reset();
  r.cancel = token;
  auto task = [](std::shared_ptr<Client> c, Request r) -> rt::Task<HttpResult<Response>> {
    auto op = c->perform(std::move(r));
    co_return co_await std::move(op);
  }(c, r);
  auto h = rt::spawn(ioc_.get_executor(), std::move(task));
  // The condition is never true, so this just runs the context for 200 ms, letting the request get
  // under way before it is cancelled.
  testing::run_until_real(
      ioc_, [] { return false; }, 200ms);
  token.cancel();
  ASSERT_TRUE(testing::run_until_real(
      ioc_, [&] { return h.is_finished(); }, 5s));
  // Takes the server out of stall mode again.
  server_->control(R"({"turn":{"mode":"404"}})");
}

// A code without a known phrase gives the bare number, with no space after it, as 599 shows.
TEST(ReasonPhrase, Table) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {503, "503 Service Unavailable"},
      {599, "599"},
  };
  for (const auto& [status, line] : cases) EXPECT_EQ(status_line(status), line);
}

}  // namespace
}  // namespace vhb::http
