// Starting the agent around its node: the port fallback, the prompt slots,
// the event pump, and the hourly Ra Ruda purge under the test clock.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "agent/tests/agent_fixture.hpp"
#include "drop/drop_store.hpp"
#include "log/capture.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(AddrInUse, IsAPlainSubstringTestOfTheLowerCasedText) {
  // The rows cover the portable error code, a text in capitals and the two Windows spellings. A
  // permission error can also fail a bind, but must not pass for a taken port.
  const std::vector<std::pair<node::NodeError, bool>> cases = {
      {node::NodeError::io(std::make_error_code(std::errc::address_in_use)), true},
      {node::NodeError::feature_message("listen: ADDRESS ALREADY IN USE"), true},
      {node::NodeError::feature_message("bind failed (os error 10048)"), true},
      {node::NodeError::feature_message("WSAEADDRINUSE"), true},
      {node::NodeError::io(std::make_error_code(std::errc::permission_denied)), false},
  };
  for (const auto& [error, taken] : cases) EXPECT_EQ(is_addr_in_use(error), taken) << error.display();
}

// Holds one agent whose start can be watched: attempts lists the configurations that the tests'
// starters were given, in order.
class Host : public ::testing::Test {
 protected:
  // stop() returns at once when no agent was stored, so this also serves tests whose start fails.
  void TearDown() override { a.stop(ioc); }
  // Starts the agent with a starter that notes every configuration it is given.
  std::optional<std::string> start_recording() {
    auto services = feature::PlatformServices::create(a.node.prompt, a.node.inbox, a.node.config.max_transfer_bytes);
    NodeStarter real = a.starter();
    NodeStarter noting = [this, real](node::NodeConfig config, feature::PlatformServices s) {
      // Noted before the beacon port is cleared, so attempts shows what the agent asked for and
      // not what the node was started with.
      attempts.push_back(config);
      config.beacon_port = std::nullopt;  // no beacon in tests, whatever the agent passes on
      return real(std::move(config), std::move(s));
    };
    auto started = testing::block_on_real(ioc, start_agent_node(a.node.config, std::move(services), "agent", noting));
    if (!started) return started.error().display();
    a.agent = std::move(*started);
    // Mirrors TestAgent::start: the node record must share the agent's node, and stop() releases
    // both.
    a.node.node = a.agent->node;
    return std::nullopt;
  }

  asio::io_context ioc;
  TestAgent a{"host"};
  std::vector<node::NodeConfig> attempts;
};

TEST_F(Host, TakenPortsGiveOneWarningAndSystemChosenPortsWithTheBeaconKept) {
  // Port 0 lets the system pick free ports. Both sockets stay open through the test, which keeps
  // those ports taken while the agent tries to start on them.
  asio::ip::tcp::acceptor tcp(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::udp::socket udp(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t tcp_port = tcp.local_endpoint().port();
  a.node.config.tcp_port = tcp_port;
  a.node.config.quic_port = udp.local_endpoint().port();
  a.node.config.beacon_port = 47820;
  // Created before the start, so that it catches the warning logged during it.
  log::CaptureSink logs;
  ASSERT_EQ(start_recording(), std::nullopt);
  EXPECT_EQ(logs.count("vhb_agent", "default ports busy; using ephemeral ports"), 1u);
  // The first attempt uses the two taken ports and fails; the second asks for port 0 twice. The
  // beacon port is not part of the fallback and must come through as configured.
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[1].tcp_port, std::optional<std::uint16_t>(0));
  EXPECT_EQ(attempts[1].quic_port, std::optional<std::uint16_t>(0));
  EXPECT_EQ(attempts[1].beacon_port, std::optional<std::uint16_t>(47820));
  EXPECT_NE(transport::to_string(a.node.tcp_endpoint()).find("127.0.0.1:"), std::string::npos);
  EXPECT_EQ(transport::to_string(a.node.tcp_endpoint()).find(":" + std::to_string(tcp_port)), std::string::npos);
}

TEST_F(Host, WithSystemChosenPortsAFailedStartIsTriedOnce) {
  asio::ip::tcp::acceptor tcp(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  // A QUIC port of 0 and no QUIC port at all are treated alike: no fixed port is left to give up,
  // so a second attempt would change nothing and the error is final.
  for (const std::optional<std::uint16_t> quic : {std::optional<std::uint16_t>(0), std::optional<std::uint16_t>()}) {
    attempts.clear();
    a.node.config.tcp_port = 0;
    a.node.config.quic_port = quic;
    auto services = feature::PlatformServices::create(a.node.prompt, a.node.inbox, 0);
    NodeStarter failing = [this](node::NodeConfig config, feature::PlatformServices) {
      attempts.push_back(config);
      // The error is passed as a parameter because the coroutine keeps its own copy of parameters.
      // A capture would live in the temporary lambda, which is gone once this expression ends.
      return [](node::NodeError e) -> rt::Task<node::NodeResult<std::shared_ptr<node::Node>>> {
        co_return node::NodeResult<std::shared_ptr<node::Node>>(boost::system::in_place_error, std::move(e));
      }(node::NodeError::io(std::make_error_code(std::errc::address_in_use)));
    };
    auto started = testing::block_on_real(ioc, start_agent_node(a.node.config, services, "agent", failing));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), "io: Address already in use");
    EXPECT_EQ(attempts.size(), 1u);
  }
}

TEST_F(Host, TheBrokerAnswersTheNodesPromptsAndNodeEventsArePushed) {
  ASSERT_EQ(a.start(ioc, "desktop"), std::nullopt);
  EXPECT_EQ(a.agent->node->features.services.consent_prompt, a.agent->prompts);
  EXPECT_EQ(a.agent->host, "desktop");
  // Subscribed before the prompt is raised and the event emitted, so neither push can be missed.
  auto pushes = a.agent->pushes.subscribe();
  // The node's pairing slot (wrapped in its policy check) asks the broker.
  auto asking =
      rt::spawn(ioc.get_executor(), a.agent->node->features.services.pairing_prompt->confirm(a.node.info, "424242"));
  // The prompt must be pending before it is answered; until the spawned task has run, the broker
  // has nothing under id 1.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return a.agent->prompts->pending() == 1; }));
  EXPECT_TRUE(a.agent->respond_consent(1, true));
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return asking.is_finished(); }));
  // Throws away what the prompt itself pushed, so that got[0] below is the node event.
  drain_pushes(pushes);
  a.agent->node->emit(
      node::NodeEvent{node::NodeEvent::UrlReceived{.from = a.node.info.device_id, .url = "https://x.invalid/"}});
  std::vector<nlohmann::json> got;
  // Emitting does not push by itself: the io_context has to run before the event turns up on the
  // push channel.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] {
    auto more = drain_pushes(pushes);
    got.insert(got.end(), more.begin(), more.end());
    return !got.empty();
  }));
  EXPECT_EQ(got[0]["type"], "node-event");
  EXPECT_EQ(got[0]["payload"]["event"], "url_received");
  EXPECT_EQ(got[0]["payload"]["url"], "https://x.invalid/");
}

TEST_F(Host, ReceivedTransfersReachTheHistoryUnderTheTrustedName) {
  node::test::TestNode phone{"Phone"};
  // Trust is seeded for the phone alone. The stranger has no trusted name, so its record falls
  // back to the encoded device id.
  a.node.seed_trust(phone.info);
  node::test::TestNode stranger{"Stranger"};
  ASSERT_EQ(a.start(ioc), std::nullopt);
  for (const auto* peer : {&phone, &stranger}) {
    transfer::TransferSummary report;
    report.transfer_id = "t-" + peer->info.device_name;
    a.agent->node->emit(node::NodeEvent{
        node::NodeEvent::TransferDone{.peer = peer->info.device_id, .report = report, .incoming = true}});
  }
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return a.agent->history->len() == 2; }));
  auto records = a.agent->history->query({});
  // Records come newest first: the phone's transfer was emitted first and therefore sits at index
  // 1.
  EXPECT_EQ(records[1].peer_name, "Phone");
  EXPECT_EQ(records[0].peer_name, identity::encode_device_id(stranger.info.device_id));
  EXPECT_EQ(records[0].transfer_id, "t-Stranger");
}

TEST(Pushes, APushWithoutATextFormIsLoggedAndDropped) {
  PushSender pushes = make_push_channel();
  auto receiver = pushes.subscribe();
  transfer::TransferSummary report;
  // The bytes 0xFF and 0xFE never occur in UTF-8, so this path cannot be written as JSON text.
  report.saved_paths = {std::filesystem::path("/in/\xff\xfe.bin")};
  log::CaptureSink logs;
  publish_push(
      pushes,
      AgentEvent{node::NodeEvent{node::NodeEvent::TransferDone{.peer = {}, .report = report, .incoming = true}}});
  EXPECT_EQ(logs.count("vhb_agent", "push dropped"), 1u);
  EXPECT_FALSE(receiver.try_recv());
  // A second, ordinary push shows that the channel still works after the dropped one.
  publish_push(pushes, AgentEvent{AgentEvent::PairingResolved{.id = 3, .accepted = true}});
  auto next = receiver.try_recv();
  ASSERT_TRUE(next);
  // The default nlohmann::json object sorts its keys, which puts "accepted" before "id" and
  // "payload" before "type".
  EXPECT_EQ(**next, R"({"payload":{"accepted":true,"id":3},"type":"pairing-resolved"})");
}

// The purge timer against a node record that holds only a Ra Ruda store.
class Purge : public ::testing::Test {
 protected:
  Purge() {
    // A fixed wall time makes the test independent of the real date.
    clock.set_wall(rt::WallTime(std::chrono::seconds(1'800'000'000)));
    auto trust = trust::TrustStore::open(dir / "trusted-devices.json");
    node = std::make_shared<node::Node>(std::move(*trust), workers);
    node->drop_store = *drop::open_drop_store(dir / "drop");
  }
  ~Purge() override {
    // The order matters: the signal is raised, the loop runs so that a waiting task can see it and
    // end, and the pool is joined last, while the node and the clock still exist.
    stop.cancel();
    testing::run_ready(ioc);
    workers.join();
  }
  std::size_t items() const { return node->drop_store->list_drop_items().size(); }
  // Both steps are needed: moving the clock makes a timer due, and running the loop lets the task
  // that waits on it continue.
  void advance(rt::Duration d) {
    clock.advance(d);
    testing::run_ready(ioc);
  }

  testing::TempDir dir;
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  asio::io_context ioc;
  rt::WorkerPool workers{1};
  std::shared_ptr<node::Node> node;
  rt::CancellationToken stop;
};

TEST_F(Purge, RunsAtOnceAndThenHourlyUntilTheNodeIsGone) {
  ASSERT_TRUE(node->drop_store->add_drop_text("soon gone", std::nullopt, 60));
  // One second past the item's 60, so it has expired before the task begins.
  clock.advance(61s);
  auto task = rt::spawn(ioc.get_executor(), my_drop_purge_task(node, stop));
  testing::run_ready(ioc);
  EXPECT_EQ(items(), 0u);  // the first purge comes right after the start

  ASSERT_TRUE(node->drop_store->add_drop_text("later", std::nullopt, 60));
  // 3000 s is well past the item's 60 s but short of the hour. The next 600 s bring the total to
  // 3600 s, exactly the second purge.
  advance(3000s);
  EXPECT_EQ(items(), 1u);  // expired, but no tick yet
  advance(600s);
  EXPECT_EQ(items(), 0u);

  // Keeps the store readable after the node is gone. The node can only go if the waiting task does
  // not own it.
  auto store = node->drop_store;
  node.reset();
  ASSERT_TRUE(store->add_drop_text("kept", std::nullopt, 60));
  // Again more than an hour, so the task wakes, finds no node and ends.
  advance(3700s);
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(store->list_drop_items().size(), 1u);  // the node is gone: no purge touched it
}

TEST_F(Purge, EndsWhenTheStopSignalFires) {
  auto task = rt::spawn(ioc.get_executor(), my_drop_purge_task(node, stop));
  testing::run_ready(ioc);
  // The clock has not moved since the first purge, so it is the signal and not a timer that ends
  // the task.
  stop.cancel();
  testing::run_ready(ioc);
  EXPECT_TRUE(task.is_finished());
}

}  // namespace
}  // namespace vhb::agent::test
