// The request entry over both back ends: an agent of this process, and the
// same agent reached through its IPC socket. The caller cannot tell them apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "agent/ipc_entry.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

namespace asio = boost::asio;
using EntryReply = boost::system::result<nlohmann::json, std::string>;

// The prefixes keep a string reply apart from an error of the same text. Objects in nlohmann::json
// sort their keys, so equal replies dump to equal text.
std::string shown_reply(const EntryReply& r) { return r ? "ok " + r->dump() : "err " + r.error(); }

class RequestEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(a.start(ioc), std::nullopt);
    // The endpoint has to be serving before the client connects. Both ends live on ioc, so each
    // block_on_real call drives the two of them.
    auto server =
        testing::block_on_real(ioc, start_ipc_endpoint(a.agent, ioc.get_executor(), a.node.config.data_dir, env));
    ASSERT_TRUE(server) << server.error().display();
    serving = std::move(*server);
    auto connected = testing::block_on_real(ioc, ipc::ipc_connect(a.node.config.data_dir, env));
    ASSERT_TRUE(connected) << connected.error().display();
    local = Backend{Backend::Local{a.agent}};
    remote = Backend{Backend::Remote{std::make_shared<ipc::IpcClient>(std::move(*connected))}};
  }
  void TearDown() override {
    // Both hold the agent (the local one directly): the agent's tasks end
    // only once nothing holds it.
    remote = Backend{};
    local = Backend{};
    a.stop(ioc);
    // gtest runs TearDown even when an ASSERT_ ended SetUp early, and then there may be no serving
    // task to wait for.
    if (serving.valid()) {
      EXPECT_TRUE(testing::run_until_real(ioc, [&] { return serving.is_finished(); }));
    }
  }

  EntryReply ask(const Backend& backend, const Request& request) {
    return testing::block_on_real(ioc, agent_request(backend, request));
  }
  // An ASSERT_ macro can't be used in a function that returns a value, so this one uses EXPECT_
  // and hands back a default Request when the text is refused.
  Request read(const char* text) {
    auto r = read_request(nlohmann::json::parse(text), agent::Entry::ipc);
    EXPECT_TRUE(r) << text;
    return r ? *r : Request();
  }

  // Declared first so that it is destroyed last, after the agent, the task handle and both back
  // ends.
  asio::io_context ioc;
  vhb::testing::TempDir runtime;
  // Initialised from runtime.path(), so runtime must stay declared above it.
  ipc::EndpointEnvironment env{.runtime_dir = runtime.path(), .temp_dir = "/nonexistent", .uid = ::geteuid()};
  TestAgent a{"entry"};
  rt::TaskHandle<void> serving;
  Backend local;
  Backend remote;
};

// Each request runs twice on the one agent, local first, so a request added here must not change
// its own second reply.
TEST_F(RequestEntry, LocalAndRemoteRepliesAreAlike) {
  const char* const requests[] = {
      R"({"method": "status"})",
      R"({"method": "get_state"})",
      R"({"method": "discovered"})",
      R"({"method": "respond_pairing", "params": {"id": 77, "accept": true}})",
      R"({"method": "disconnect", "params": {"device": "nobody"}})",
      R"({"method": "shared_folders"})",
  };
  for (const char* text : requests) {
    const Request request = read(text);
    const EntryReply here = ask(local, request);
    const EntryReply there = ask(remote, request);
    EXPECT_EQ(shown_reply(here), shown_reply(there)) << text;
  }
}

TEST_F(RequestEntry, TheSocketsHandlerAnswersAnUnreadableRequestAsABadRequest) {
  const auto& client = *std::get<Backend::Remote>(remote.value).client;
  // These go through the client as raw JSON, because read_request refuses them and so leaves no
  // Request for agent_request to carry. They are a wrong letter case, a missing method and an
  // array of three elements.
  for (const char* text : {R"({"method": "Status"})", R"({"params": {}})", R"(["status", {}, 1])"}) {
    auto answer = testing::block_on_real(ioc, client.request(nlohmann::json::parse(text)));
    ASSERT_FALSE(answer) << text;
    auto direct = read_request(nlohmann::json::parse(text), agent::Entry::ipc);
    ASSERT_FALSE(direct) << text;
    EXPECT_EQ(answer.error().display(), "bad request: " + direct.error().display()) << text;
  }
}

TEST_F(RequestEntry, ARequestWithoutAJsonFormFailsAloneAndTheConnectionGoesOn) {
  // 0xC3 opens a two-byte UTF-8 sequence and 0x28 is no continuation byte, so this path has no
  // JSON text.
  const Request bad(req::SetSharedFolders{.folders = {{.name = "bad", .path = std::filesystem::path("/a/\xC3\x28")}}});
  const EntryReply refused = ask(remote, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
  // This goes over the same client as the refused request, so a reply shows that the connection
  // survived.
  EXPECT_TRUE(ask(remote, read(R"({"method": "status"})")));
}

}  // namespace
}  // namespace vhb::agent::test
