// create_share_link and cancel_share_link through the local API: the
// lifetime table, the link text, every refusal, cancellation and what a
// link's end leaves behind (its event and both audit entries). The
// rendezvous address points at a closed loopback port: links wait for an
// offer that never comes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "policy/policy.hpp"
#include "rt/clock.hpp"
#include "testing/drive.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

// Each test calls start() itself, because the rendezvous address has to be in the node's
// configuration before the agent starts. After that, requests go in as JSON through
// handle_agent_request.
class ShareMethods : public ::testing::Test {
 protected:
  // The audit log is switched on once the node exists, so that tests can read what a link records.
  // The shared file holds five bytes, the size that the audit entry of a created link must show.
  void start(std::optional<std::string> rendezvous) {
    a.node.config.rendezvous_url = std::move(rendezvous);
    ASSERT_EQ(a.start(ioc), std::nullopt);
    a.agent->node->audit->set_enabled(true);
    std::ofstream(file) << "hello";
  }
  void TearDown() override {
    // Links outlive a node's shutdown: withdraw what a test left running.
    std::vector<std::string> ids;
    {
      // The ids are copied under the mutex and cancelled after it is released, so the loop below
      // neither holds the lock nor walks a map that a cancel may change.
      std::lock_guard lock(a.agent->node->share_links->mutex);
      for (const auto& [id, token] : a.agent->node->share_links->running) ids.push_back(id);
    }
    for (const auto& id : ids) a.agent->node->cancel_share_link(id);
    a.stop(ioc);
  }

  DispatchResult call(const std::string& method, nlohmann::json params) {
    return testing::block_on_real(
        ioc, handle_agent_request(a.agent, nlohmann::json{{"method", method}, {"params", std::move(params)}}));
  }
  // The reply, or the refusal's text as a JSON string.
  nlohmann::json answer(const std::string& method, nlohmann::json params) {
    // Folding both outcomes into one JSON value lets a test compare a reply or a refusal with a
    // single EXPECT_EQ.
    auto r = call(method, std::move(params));
    return r ? *r : nlohmann::json("refused: " + r.error());
  }
  // A link made where a refusal was expected comes back as "reply ..." and so shows up in the
  // failed comparison, instead of reading an error that is not there.
  std::string refusal(nlohmann::json params) {
    auto r = call("create_share_link", std::move(params));
    return r ? "reply " + r->dump() : r.error();
  }

  // The two trailing slashes are deliberate: the link must still have a single slash before "r".
  // Members are built in order of declaration, so the variable is set before the agent is
  // constructed.
  testing::ScopedEnv site{"VHB_SITE", "https://share.example//"};
  testing::TempDir dir;
  std::filesystem::path file = dir.path() / "notes.txt";
  boost::asio::io_context ioc;
  TestAgent a{"host"};
};

// It has to be https: a plain http address is refused before a link is made, as a test below
// shows.
constexpr const char* kClosedPort = "https://127.0.0.1:9";

TEST_F(ShareMethods, LifetimesAndTheLink) {
  start(kClosedPort);
  // Minutes are held between 1 and 10,080 (seven days, 604,800 s), and null or a missing key gives
  // one day. The limit must be applied before multiplying by 60: max / 60 + 1 is the smallest
  // value whose product overflows 64 bits, and it would wrap round to a lifetime of 44 seconds.
  const struct {
    nlohmann::json minutes;  // null here: absent
    std::uint64_t seconds;
    bool absent;
  } cases[] = {
      {0, 60, false},
      {1, 60, false},
      {10'080, 604'800, false},
      {10'081, 604'800, false},
      {20'000, 604'800, false},
      {std::numeric_limits<std::uint64_t>::max(), 604'800, false},
      {std::numeric_limits<std::uint64_t>::max() / 60 + 1, 604'800, false},
      {nullptr, 86'400, false},
      {nullptr, 86'400, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.minutes.dump() + (k.absent ? " absent" : ""));
    nlohmann::json params{{"path", file.string()}};
    if (!k.absent) params["minutes"] = k.minutes;
    // The expiry is counted from some moment during the call, so readings on both sides bound it
    // even when the second changes in between.
    const auto before = rt::unix_time_s();
    auto link = call("create_share_link", params);
    const auto after = rt::unix_time_s();
    ASSERT_TRUE(link) << link.error();
    const auto expires = (*link)["expires_at"].get<std::uint64_t>();
    EXPECT_GE(expires, before + k.seconds);
    EXPECT_LE(expires, after + k.seconds);
    const auto url = (*link)["url"].get<std::string>();
    // The part after # is a URL fragment, which an HTTP client does not send to the server. Its
    // last field has the length of 32 bytes in unpadded base64url, 43 characters.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(url, m, std::regex(R"(https://share\.example/r/#2\.([0-9a-f]{32})\.[A-Za-z0-9_-]{43})")))
        << url;
    // The id used for cancelling is the first 12 of the 32 hex digits in the link.
    EXPECT_EQ((*link)["id"], m[1].str().substr(0, 12));
    // Exactly id, url and expires_at: a further field in the reply has to be a deliberate change.
    EXPECT_EQ(link->size(), 3u);
  }
}

TEST_F(ShareMethods, Refusals) {
  start(kClosedPort);
  std::filesystem::create_directory(dir.path() / "folder");
  // Opening a FIFO for reading blocks until a writer comes, and here none does, so the refusal
  // must rest on the file's type.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(file, dir.path() / "link.txt");
  const auto abs = [&](const char* name) { return (dir.path() / name).string(); };
  // A backslash is an ordinary character in a POSIX path, so the two names with one are relative
  // like the others.
  const struct {
    std::string path;
    std::string answer;
  } cases[] = {
      {"notes.txt", "give an absolute path"},
      {"./notes.txt", "give an absolute path"},
      {".\\notes.txt", "give an absolute path"},
      {"\\notes.txt", "give an absolute path"},
      {abs("folder"), "only single files can be shared by link"},
      {abs("fifo"), "only single files can be shared by link"},
      {abs("gone.txt"), "io: No such file or directory"},
  };
  for (const auto& k : cases) EXPECT_EQ(refusal({{"path", k.path}}), k.answer) << k.path;
  // A symbolic link to a file shares that file.
  auto linked = call("create_share_link", {{"path", abs("link.txt")}});
  EXPECT_TRUE(linked) << linked.error();

  // The snapshot is edited as a copy and then swapped in whole. Asking for the missing file tells
  // the order of the checks: had the path come first, the answer would be the io error from the
  // table above.
  auto p = a.agent->node->policy.snapshot();
  p.disabled_capabilities = {protocol::Capability::FileTransfer};
  a.agent->node->policy.replace(p);
  // Before the path is even read.
  EXPECT_EQ(refusal({{"path", abs("gone.txt")}}), "file_transfer is turned off by your organisation's policy");
}

// The agent's own files (its key, its token, its trust store) and those of
// the local API's folder are never shared, however the path reaches them.
TEST_F(ShareMethods, TheAppsOwnFilesAreRefused) {
  const auto runtime = dir.path() / "run";
  std::filesystem::create_directories(runtime);
  // Set before the start, so that the local API's folder lies inside the temporary folder and not
  // in the user's real runtime folder.
  testing::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", runtime.string()};
  start(kClosedPort);
  const auto data = a.agent->node->config.data_dir;
  const auto endpoint = runtime / "vhb";
  std::filesystem::create_directories(data / "team");
  std::filesystem::create_directories(endpoint);
  for (const auto& f : {data / "agent.token", data / "team" / "policy.json", endpoint / "notes.lock"})
    std::ofstream(f) << "secret";
  std::filesystem::create_directories(dir.path() / "elsewhere");
  // Resolving this link leads back into the data folder. The hard link made next has no target to
  // resolve, so no comparison of paths can catch it; the file itself has to be recognised.
  std::filesystem::create_symlink(data / "agent.token", dir.path() / "elsewhere" / "token-link");
  // Another name for the same file, outside every folder of the app's.
  std::filesystem::create_hard_link(data / "agent.token", dir.path() / "elsewhere" / "token-hard-link");
  // A neighbour whose name only starts like the data folder's.
  const auto neighbour = data.string() + "-notes.txt";
  std::ofstream(neighbour) << "hello";

  const std::string refused = "files of the app's own data cannot be shared by link";
  for (const auto& path : {data / "agent.token", data / "team" / "policy.json", endpoint / "notes.lock",
                           dir.path() / "elsewhere" / "token-link", dir.path() / "elsewhere" / "token-hard-link",
                           data / "team" / ".." / "agent.token"}) {
    EXPECT_EQ(refusal({{"path", path.string()}}), refused) << path;
  }
  // Protection has to go by whole path components: a prefix comparison of the text would refuse
  // this neighbour too.
  auto allowed = call("create_share_link", {{"path", neighbour}});
  EXPECT_TRUE(allowed) << allowed.error();
}

TEST_F(ShareMethods, WithoutARendezvousService) {
  start(std::nullopt);
  EXPECT_EQ(refusal({{"path", file.string()}}),
            "not available on that device: internet connections are turned off on this device");
}

TEST_F(ShareMethods, ABadRendezvousAddress) {
  start("http://rendezvous.example");
  EXPECT_EQ(refusal({{"path", file.string()}}), "the rendezvous URL must use https");
  // The log is on, yet a refused address leaves no entry: nothing is recorded for a link that
  // never came to be.
  EXPECT_EQ(answer("audit_recent", nlohmann::json::object()), nlohmann::json::array());
}

TEST_F(ShareMethods, CancelTwiceAndWhatTheLinkLeaves) {
  start(kClosedPort);
  // Subscribed before the link exists, so that its final event cannot pass unseen.
  auto events = a.agent->node->subscribe();
  auto link = call("create_share_link", {{"path", file.string()}});
  ASSERT_TRUE(link) << link.error();
  const auto id = (*link)["id"].get<std::string>();
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ids are matched with their case. One made of digits alone has no other upper-case form, and
  // the check would then cancel the real link, so it is skipped.
  if (upper != id) {
    EXPECT_EQ(answer("cancel_share_link", {{"id", upper}}), false);
  }
  EXPECT_EQ(answer("cancel_share_link", {{"id", id}}), true);
  // A cancelled link answers like an unknown id: false, not an error.
  EXPECT_EQ(answer("cancel_share_link", {{"id", id}}), false);
  EXPECT_EQ(answer("cancel_share_link", {{"id", "never"}}), false);

  std::optional<node::NodeEvent::ShareFinished> finished;
  // Drives the io_context until the link's own task reports its end; events of other kinds are
  // taken from the queue and dropped.
  const bool ended = testing::run_until_real(ioc, [&] {
    while (auto e = events.try_recv()) {
      if (auto* f = std::get_if<node::NodeEvent::ShareFinished>(&e->value)) finished = *f;
    }
    return finished.has_value();
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(*finished, (node::NodeEvent::ShareFinished{id, false, "cancelled", 0}));
  {
    // Looked at only after the final event, by when the link must have left the map; the mutex
    // guards that map.
    std::lock_guard lock(a.agent->node->share_links->mutex);
    EXPECT_TRUE(a.agent->node->share_links->running.empty());
  }
  auto recent = answer("audit_recent", nlohmann::json::object());
  ASSERT_EQ(recent.size(), 2u) << recent;
  // Keyed by kind, so the test does not depend on the order of the two entries; the size check
  // above rules out extra ones.
  std::map<std::string, nlohmann::json> by_kind;
  for (const auto& e : recent) by_kind[e["kind"].get<std::string>()] = e["detail"];
  // The entry names the file without its folder, and its 5 bytes are the "hello" written by
  // start().
  EXPECT_EQ(by_kind["share_link_created"], (nlohmann::json{{"name", "notes.txt"}, {"bytes", 5}}));
  EXPECT_EQ(by_kind["share_link_finished"], (nlohmann::json{{"name", "notes.txt"}, {"ok", false}, {"bytes", 0}}));
}

}  // namespace
}  // namespace vhb::agent::test
