// Prompts under the test clock: pushed with ids from 1 across both kinds,
// answered once, declined at 90 s, and taken off the table when the asking
// side stops waiting.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "agent/prompt_broker.hpp"
#include "identity/tests/device_ids.hpp"
#include "rt/deadline.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"

namespace vhb::agent {
namespace {

using namespace std::chrono_literals;

// Every prompt here comes from this one peer, so tests compare its name but never have to tell two
// peers apart.
identity::DeviceInfo peer() {
  identity::DeviceInfo info;
  info.device_id = testing::filled_device_id(7);
  info.device_name = "Phone";
  return info;
}

// Tasks run only while a test drives `ioc`, and the broker's pushes wait in `receiver` until
// `pushed()` drains them. Each answer slot has three states: empty while the prompt is open or
// after its task was aborted, true for accepted, false for declined.
class Prompts : public ::testing::Test {
 protected:
  // Spawns a prompt; its answer lands in the returned slot.
  std::shared_ptr<std::optional<bool>> pairing(std::string sas) {
    auto out = std::make_shared<std::optional<bool>>();
    // The handle goes to the back of `tasks`, where a test can abort the newest prompt.
    tasks.push_back(rt::spawn(ioc.get_executor(), run(broker->confirm(peer(), std::move(sas)), out)));
    // Running the loop here puts the prompt on the table before the helper returns, so ids follow
    // the order of the helper calls.
    testing::run_ready(ioc);
    return out;
  }
  std::shared_ptr<std::optional<bool>> consent(std::optional<std::string> detail) {
    auto out = std::make_shared<std::optional<bool>>();
    // `*detail` is read only in the branch where it holds a value; without one, the call that
    // takes no detail is used.
    auto asking = detail ? broker->ask_with_detail(peer(), protocol::Capability::Camera, *detail)
                         : broker->ask(peer(), protocol::Capability::Camera);
    tasks.push_back(rt::spawn(ioc.get_executor(), run(std::move(asking), out)));
    testing::run_ready(ioc);
    return out;
  }
  // The slot is written only after the prompt finishes. A task aborted while it waits never gets
  // there, which is how a test tells an abort from a decline. Both parameters are taken by value,
  // so the coroutine frame keeps them alive.
  static rt::Task<void> run(rt::Task<bool> prompt, std::shared_ptr<std::optional<bool>> out) {
    *out = co_await std::move(prompt);
  }
  // Draining is destructive: a push is returned by one call only. Tests therefore also call this
  // just to discard the request pushes before they look for the resolved ones.
  std::vector<nlohmann::json> pushed() {
    std::vector<nlohmann::json> out;
    while (auto next = receiver.try_recv()) out.push_back(nlohmann::json::parse(**next));
    return out;
  }
  // The loop runs after the clock has moved, so a prompt whose limit has passed is settled before
  // the test checks it.
  void advance(rt::Duration d) {
    clock.advance(d);
    testing::run_ready(ioc);
  }

  // Members are destroyed in reverse order: the task handles go first, then the broker and its
  // channel, then the loop, and the scoped clock before the clock it refers to.
  rt::TestClock clock;
  rt::ScopedClock scoped{clock};
  boost::asio::io_context ioc;
  PushSender pushes = make_push_channel();
  rt::BroadcastReceiver<PushText> receiver = pushes.subscribe();
  std::shared_ptr<PromptBroker> broker = std::make_shared<PromptBroker>(pushes);
  std::vector<rt::TaskHandle<void>> tasks;
};

TEST_F(Prompts, IdsRunFromOneAcrossBothKindsAndADetailIsPushedOnlyWhenGiven) {
  pairing("123456");
  consent(std::nullopt);
  consent("a certificate");
  // This local list shadows the fixture's channel of the same name for the rest of the test.
  auto pushes = pushed();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_EQ(pushes[0]["type"], "pairing-request");
  EXPECT_EQ(pushes[0]["payload"]["id"], 1);
  EXPECT_EQ(pushes[0]["payload"]["sas"], "123456");
  EXPECT_EQ(pushes[0]["payload"]["peer"]["device_name"], "Phone");
  EXPECT_EQ(pushes[1]["type"], "consent-request");
  EXPECT_EQ(pushes[1]["payload"]["id"], 2);
  EXPECT_EQ(pushes[1]["payload"]["capability"], "camera");
  // The key has to be missing altogether; a null `detail` would fail here.
  EXPECT_FALSE(pushes[1]["payload"].contains("detail"));
  EXPECT_EQ(pushes[2]["payload"]["id"], 3);
  EXPECT_EQ(pushes[2]["payload"]["detail"], "a certificate");
  EXPECT_EQ(broker->pending(), 3u);
}

TEST_F(Prompts, AnAnswerCountsOnceAndEitherMethodAnswersEitherKind) {
  auto pairing_answer = pairing("111111");
  auto consent_answer = consent(std::nullopt);
  pushed();
  // The pairing took id 1 and the consent id 2. They are answered in the opposite order to show
  // that the id alone picks the prompt.
  EXPECT_TRUE(broker->respond(2, true));  // a consent prompt answered like a pairing
  EXPECT_FALSE(broker->respond(2, false));
  EXPECT_TRUE(broker->respond(1, false));
  // `respond` reports success at once, but the asking tasks store their answers only when the loop
  // runs.
  testing::run_ready(ioc);
  EXPECT_EQ(*consent_answer, std::optional<bool>(true));
  EXPECT_EQ(*pairing_answer, std::optional<bool>(false));
  auto pushes = pushed();
  ASSERT_EQ(pushes.size(), 2u);
  // Resolved pushes come in the order of the answers, 2 before 1, and each keeps the type that
  // belongs to its own prompt's kind.
  EXPECT_EQ(pushes[0], nlohmann::json::parse(R"({"type":"consent-resolved","payload":{"id":2,"accepted":true}})"));
  EXPECT_EQ(pushes[1], nlohmann::json::parse(R"({"type":"pairing-resolved","payload":{"id":1,"accepted":false}})"));
  EXPECT_FALSE(broker->respond(1, true));  // after the resolved push
  EXPECT_FALSE(broker->respond(99, true));
  EXPECT_EQ(broker->pending(), 0u);
}

TEST_F(Prompts, WithoutAnAnswerThePromptIsDeclinedAtNinetySeconds) {
  auto answer = consent(std::nullopt);
  pushed();
  advance(89s);
  EXPECT_FALSE(answer->has_value());
  EXPECT_EQ(broker->pending(), 1u);
  // 89 s plus 1 s makes exactly 90 s, so the limit itself already declines; no further tick is
  // needed.
  advance(1s);
  EXPECT_EQ(*answer, std::optional<bool>(false));
  auto pushes = pushed();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0], nlohmann::json::parse(R"({"type":"consent-resolved","payload":{"id":1,"accepted":false}})"));
  EXPECT_FALSE(broker->respond(1, true));
}

TEST_F(Prompts, ACallerThatStopsWaitingTakesItsPromptOffTheTable) {
  // A feature service with a 60 s limit of its own.
  auto out = std::make_shared<std::optional<bool>>();
  auto asking = broker->ask(peer(), protocol::Capability::RemoteInput);
  // The 60 s deadline ends before the broker's own 90 s, so `r` holds no answer and is stored as
  // false. The lambda captures nothing and takes its arguments by value, so the coroutine does not
  // depend on the lambda object.
  auto limited = [](rt::Task<bool> prompt, std::shared_ptr<std::optional<bool>> out) -> rt::Task<void> {
    auto r = co_await rt::with_deadline(rt::never_cancelled(), std::chrono::seconds(60), std::move(prompt));
    *out = r ? *r : false;
  };
  tasks.push_back(rt::spawn(ioc.get_executor(), limited(std::move(asking), out)));
  testing::run_ready(ioc);
  pushed();
  advance(60s);
  EXPECT_EQ(*out, std::optional<bool>(false));
  EXPECT_EQ(broker->pending(), 0u);
  auto pushes = pushed();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["type"], "consent-resolved");
  EXPECT_EQ(pushes[0]["payload"]["accepted"], false);
  EXPECT_FALSE(broker->respond(1, true));  // a late answer reaches nobody and says so

  // Aborting the asking task does the same.
  auto second = pairing("222222");
  pushed();
  // `pairing()` appended its handle last, so `back()` is the task that waits on prompt 2.
  tasks.back().abort();
  testing::run_ready(ioc);
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(broker->pending(), 0u);
  pushes = pushed();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0], nlohmann::json::parse(R"({"type":"pairing-resolved","payload":{"id":2,"accepted":false}})"));
}

TEST_F(Prompts, APushWithoutSubscribersIsDroppedQuietly) {
  // Nothing subscribes to this channel, so the answer has to reach the asking task without the
  // request or the resolved push being received by anyone.
  PushSender lonely = make_push_channel();
  auto alone = std::make_shared<PromptBroker>(lonely);
  auto out = std::make_shared<std::optional<bool>>();
  tasks.push_back(rt::spawn(ioc.get_executor(), run(alone->confirm(peer(), "1"), out)));
  testing::run_ready(ioc);
  EXPECT_TRUE(alone->respond(1, true));
  testing::run_ready(ioc);
  EXPECT_EQ(*out, std::optional<bool>(true));
}

TEST_F(Prompts, ItCanAskWhileAnAnswererIsThereHoweverManyComeAndGo) {
  EXPECT_FALSE(broker->can_ask());
  auto first = broker->answerer();
  EXPECT_TRUE(broker->can_ask());
  auto second = broker->answerer();
  // Two handles were out and one remains, so asking must stay possible; it stops only when the
  // last one goes.
  first.reset();
  EXPECT_TRUE(broker->can_ask());
  second.reset();
  EXPECT_FALSE(broker->can_ask());
  // A handle outlives its broker harmlessly.
  auto late = broker->answerer();
  broker.reset();
  late.reset();
}

}  // namespace
}  // namespace vhb::agent
