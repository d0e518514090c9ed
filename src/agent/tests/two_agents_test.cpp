// Two agents in one process pair over TCP on loopback through the local API
// alone: the host's offer, the joiner's pair_with, both users comparing one
// code, then a connection and a disconnect seen in get_state.
#include <gtest/gtest.h>

#include <regex>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "testing/drive.hpp"

namespace vhb::agent::test {
namespace {

// Requests go in through call and answers come back from it, while prompts and events arrive as
// pushes that the tests collect per side. Pairing runs as a background task, since it can only end
// after the test has answered the prompts on both sides.
class TwoAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(host.start(ioc), std::nullopt);
    ASSERT_EQ(joiner.start(ioc), std::nullopt);
    // Both receivers are subscribed before any pairing starts, so the prompts it pushes are not
    // missed.
    host_pushes = host.agent->pushes.subscribe();
    joiner_pushes = joiner.agent->pushes.subscribe();
  }
  void TearDown() override {
    // An aborted task needs the loop to run before it is finished, and it holds a reference to the
    // joiner's agent, so it is waited for before the agents stop. The handle is not valid if the
    // test never started a pairing.
    pairing_task.abort();
    testing::run_until_real(ioc, [&] { return !pairing_task.valid() || pairing_task.is_finished(); });
    host.stop(ioc);
    joiner.stop(ioc);
  }

  // A request that cannot be read is turned into an error result, so a test sees it in the same
  // form as a failure from the method itself.
  DispatchResult call(TestAgent& side, const nlohmann::json& request) {
    auto read = read_request(request, Entry::desktop);
    if (!read) return DispatchResult(boost::system::in_place_error, read.error().display());
    return testing::block_on_real(ioc, dispatch_agent_request(side.agent, std::move(*read)));
  }
  // The arguments are taken by value because the coroutine outlives the function that starts it.
  // The result goes to a shared optional, which stays empty for as long as the pairing runs.
  static rt::Task<void> pair(std::shared_ptr<Agent> agent, Request request,
                             std::shared_ptr<std::optional<DispatchResult>> out) {
    auto dispatching = dispatch_agent_request(std::move(agent), std::move(request));
    *out = co_await std::move(dispatching);
  }
  // Starts pair_with on the joiner with the host's fresh offer.
  std::shared_ptr<std::optional<DispatchResult>> start_pairing() {
    // The ASSERT macros need a void function, so failures here are reported with EXPECT and a null
    // pointer, which each caller asserts on.
    auto offer = call(host, {{"method", "create_pairing_offer"}});
    EXPECT_TRUE(offer) << offer.error();
    if (!offer) return nullptr;
    // The code is two groups of three digits, in the form "123 456".
    EXPECT_TRUE(std::regex_match((*offer)["code"].get<std::string>(), std::regex("[0-9]{3} [0-9]{3}")));
    EXPECT_EQ((*offer)["uri"].get<std::string>().rfind("vhb://pair?d=", 0), 0u);
    auto out = std::make_shared<std::optional<DispatchResult>>();
    auto request = read_request({{"method", "pair_with"}, {"params", {{"uri", (*offer)["uri"]}}}}, Entry::desktop);
    // Spawned rather than awaited: pair_with waits for both users, and their answers are given
    // later by the test on this same thread.
    pairing_task = rt::spawn(ioc.get_executor(), pair(joiner.agent, std::move(*request), out));
    return out;
  }
  // Waits until the side's pushes hold one of `type`; gives it.
  nlohmann::json wait_push(rt::BroadcastReceiver<PushText>& pushes, std::vector<nlohmann::json>& seen,
                           const std::string& type) {
    // Stays null if the wait runs out of time, so callers can tell with is_null.
    nlohmann::json found;
    testing::run_until_real(ioc, [&] {
      // Draining takes pushes out of the receiver, so every one is kept in seen. A push of another
      // type that arrives in the same batch can then still be found by a later wait. The search
      // starts from the oldest, so asking twice for one type gives the same push.
      for (auto& p : drain_pushes(pushes)) seen.push_back(std::move(p));
      for (const auto& p : seen) {
        if (p["type"] == type) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The pairing-request pushes of the host and of the joiner.
  std::pair<nlohmann::json, nlohmann::json> both_prompts() {
    // The order of the two waits does not matter, as each side has its own receiver and its own
    // list.
    auto at_host = wait_push(host_pushes, host_seen, "pairing-request");
    return {at_host, wait_push(joiner_pushes, joiner_seen, "pairing-request")};
  }
  bool trusts(TestAgent& side, const TestAgent& other) {
    return side.agent->node->trust.get(other.node.info.device_id).has_value();
  }

  boost::asio::io_context ioc;
  TestAgent host{"host"};
  TestAgent joiner{"joiner"};
  rt::BroadcastReceiver<PushText> host_pushes;
  rt::BroadcastReceiver<PushText> joiner_pushes;
  // Pushes already drained from each receiver, kept for the whole test.
  std::vector<nlohmann::json> host_seen;
  std::vector<nlohmann::json> joiner_seen;
  rt::TaskHandle<void> pairing_task;
};

TEST_F(TwoAgents, PairConnectAndDisconnectThroughTheLocalApi) {
  auto paired = start_pairing();
  ASSERT_TRUE(paired);
  auto [host_prompt, joiner_prompt] = both_prompts();
  ASSERT_FALSE(host_prompt.is_null());
  ASSERT_FALSE(joiner_prompt.is_null());
  // Both users must see the same code, while each prompt names the other device.
  EXPECT_EQ(host_prompt["payload"]["sas"], joiner_prompt["payload"]["sas"]);
  EXPECT_EQ(host_prompt["payload"]["peer"]["device_name"], "joiner");
  EXPECT_EQ(joiner_prompt["payload"]["peer"]["device_name"], "host");
  // Each side answers with the id from its own prompt. The test does not assume that the two ids
  // are equal.
  for (auto* side : {&host, &joiner}) {
    const auto& prompt = side == &host ? host_prompt : joiner_prompt;
    auto answered =
        call(*side, {{"method", "respond_pairing"}, {"params", {{"id", prompt["payload"]["id"]}, {"accept", true}}}});
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, true);
  }
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return paired->has_value(); }));
  // The first star follows the shared pointer and the second opens the optional, which gives the
  // result itself. A third star, as below, gives its JSON value.
  ASSERT_TRUE(**paired) << (*paired)->error();
  EXPECT_EQ((***paired)["info"]["device_id"], identity::encode_device_id(host.node.info.device_id));
  EXPECT_EQ((***paired)["display_name"], "host");
  // The reply shows that the joiner is done, but the host may store its trust slightly later, so
  // only the host's store is polled.
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return trusts(host, joiner); }));
  EXPECT_TRUE(trusts(joiner, host));

  bool paired_event = false;
  testing::run_until_real(ioc, [&] {
    // wait_push compares the type alone and would stop at the first node-event of whatever kind,
    // so this loop looks into the payload. It still adds to joiner_seen, so a pairing-resolved
    // push drained here is found by the wait that follows.
    for (auto& p : drain_pushes(joiner_pushes)) joiner_seen.push_back(std::move(p));
    for (const auto& p : joiner_seen) paired_event |= p["type"] == "node-event" && p["payload"]["event"] == "paired";
    return paired_event;
  });
  EXPECT_TRUE(paired_event);
  EXPECT_EQ(wait_push(joiner_pushes, joiner_seen, "pairing-resolved")["payload"]["accepted"], true);

  auto state = call(joiner, {{"method", "get_state"}});
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ((*state)["devices"].size(), 1u);
  EXPECT_EQ((*state)["devices"][0]["info"]["device_id"], identity::encode_device_id(host.node.info.device_id));

  // The session is opened on the node directly, to give get_state a live connection to report.
  auto session = testing::block_on_real(
      ioc, joiner.agent->node->connect_for_feature(host.node.info.device_id, protocol::Capability::Clipboard));
  ASSERT_TRUE(session) << session.error().display();
  state = call(joiner, {{"method", "get_state"}});
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["devices"][0]["state"], "CONNECTED");
  EXPECT_EQ((*state)["devices"][0]["transport"], "tcp");

  // The device is named by its display name here, not by its encoded id.
  auto disconnected = call(joiner, {{"method", "disconnect"}, {"params", {{"device", "host"}}}});
  ASSERT_TRUE(disconnected) << disconnected.error();
  EXPECT_EQ(*disconnected, true);
  state = call(joiner, {{"method", "get_state"}});
  ASSERT_TRUE(state);
  // The paired device stays in the list after the disconnect; only its state and transport change.
  EXPECT_EQ((*state)["devices"][0]["state"], "DISCONNECTED");
  EXPECT_TRUE((*state)["devices"][0]["transport"].is_null());
}

// The parameter says who declines: true for the host, false for the joiner.
class Declined : public TwoAgents, public ::testing::WithParamInterface<bool> {};

TEST_P(Declined, ADeclineOnEitherSideChangesNeitherTrustStore) {
  const bool host_declines = GetParam();
  auto paired = start_pairing();
  ASSERT_TRUE(paired);
  auto [host_prompt, joiner_prompt] = both_prompts();
  ASSERT_FALSE(host_prompt.is_null());
  ASSERT_FALSE(joiner_prompt.is_null());
  // Exactly one side declines. With true the host sends accept false and the joiner accept true;
  // with false it is the other way round. The replies are not checked, as the outcome of pair_with
  // is what counts.
  call(host,
       {{"method", "respond_pairing"}, {"params", {{"id", host_prompt["payload"]["id"]}, {"accept", !host_declines}}}});
  call(joiner, {{"method", "respond_pairing"},
                {"params", {{"id", joiner_prompt["payload"]["id"]}, {"accept", host_declines}}}});
  ASSERT_TRUE(testing::run_until_real(ioc, [&] { return paired->has_value(); }));
  ASSERT_FALSE(**paired);
  EXPECT_EQ((*paired)->error().rfind("pairing: ", 0), 0u) << (*paired)->error();
  // The condition never holds, so the loop runs for the full 200 ms. That gives a late write to
  // either trust store time to show before its absence is checked.
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(trusts(host, joiner));
  EXPECT_FALSE(trusts(joiner, host));
}

// The parameter becomes a readable suffix in the test name, Host or Joiner, after the side that
// declines.
INSTANTIATE_TEST_SUITE_P(BySide, Declined, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Host" : "Joiner"; });

}  // namespace
}  // namespace vhb::agent::test
