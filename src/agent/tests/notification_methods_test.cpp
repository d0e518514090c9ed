// The notification methods between an agent and a second node over TCP on
// loopback: the other node serves them with its default providers.
#include <gtest/gtest.h>

#include <string>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "testing/drive.hpp"
#include "trust/grant.hpp"

namespace vhb::agent::test {
namespace {

using protocol::Capability;

class NotificationMethods : public ::testing::Test {
 protected:
  // Trust runs both ways between a and b, while gamma is trusted by a alone and knows nothing of
  // it.
  void SetUp() override {
    a.node.seed_trust(b.info);
    a.node.seed_trust(unreachable.info);
    b.seed_trust(a.node.info);
    ASSERT_EQ(a.start(ioc), std::nullopt);
    ASSERT_EQ(b.start(ioc), std::nullopt);
    // b's address is read after b has started, and a has to remember it to be able to connect.
    ASSERT_TRUE(a.agent->node->trust.remember_endpoint(b.info.device_id, b.tcp_endpoint()));
    // The grant is set in b's store, because b is the side that serves alpha's notification
    // requests.
    ASSERT_TRUE(b.node->trust.set_grant(a.node.info.device_id, Capability::Notification, trust::Grant::Allow));
    events = b.node->subscribe();
  }
  void TearDown() override {
    a.stop(ioc);
    // TearDown also runs after a failed ASSERT_ in SetUp, when b may not have a node yet.
    if (b.node) testing::block_on_real(ioc, node::shutdown_node(*b.node));
  }

  DispatchResult call(std::string request) {
    for (const auto& [name, peer] :
         {std::pair{std::string("{beta}"), &b}, std::pair{std::string("{gamma}"), &unreachable}}) {
      // The search starts again from the front after each replacement and ends when no placeholder
      // is left. request is this call's own copy, so it can be edited in place.
      for (auto at = request.find(name); at != std::string::npos; at = request.find(name)) {
        request.replace(at, name.size(), identity::encode_device_id(peer->info.device_id));
      }
    }
    return testing::block_on_real(ioc, handle_agent_request(a.agent, nlohmann::json::parse(request)));
  }
  // What beta announced about alpha's notification streams since the last call.
  std::vector<std::string> beta_events() {
    // The predicate is never true, so ioc runs for the full 200 ms. Streams still under way get
    // time to arrive, and an empty result can then be taken to mean that nothing came.
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(200));
    std::vector<std::string> out;
    // Draining empties the receiver. A step that doesn't call this function leaves its events to
    // the next call, so the order of the checks in a test matters. Events of other kinds are
    // dropped.
    for (const auto& event : node::test::drain(events)) {
      if (auto* e = std::get_if<node::NodeEvent::FeatureRefused>(&event.value)) {
        out.push_back(e->feature + " refused: " + e->reason);
      } else if (auto* e = std::get_if<node::NodeEvent::NotificationReceived>(&event.value)) {
        out.push_back("received " + e->notification.app);
      } else if (auto* e = std::get_if<node::NodeEvent::NotificationReplied>(&event.value)) {
        out.push_back("replied " + e->key);
      } else if (auto* e = std::get_if<node::NodeEvent::NotificationDismissed>(&event.value)) {
        out.push_back("dismissed " + e->key);
      }
    }
    return out;
  }

  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
  node::test::TestNode b{"beta"};
  node::test::TestNode unreachable{"gamma"};  // trusted, never started, no endpoint
  rt::BroadcastReceiver<node::NodeEvent> events;
};

const std::string kChat =
    R"({"app": "Chat\u0007", "app_id": "org.chat", "title": "<b>Ana</b>", "body": "see you", "posted_at": 7, "key": "k1", "can_reply": true})";

TEST_F(NotificationMethods, TheThreeMethodsEndToEnd) {
  auto sent = call(
      R"({"method": "send_notification", "params": {"device": "{beta}", "privacy": "title_and_body", "notification": )" +
      kChat + "}}");
  // A reply of true means the notification was delivered; the checks below confirm it from beta's
  // events and inbox.
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, true);
  EXPECT_EQ(beta_events(), std::vector<std::string>{"received Chat"});
  auto kept = b.inbox->notifications();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].sender, a.node.info.device_id);
  EXPECT_EQ(kept[0].notification, (feature::Notification{.app = "Chat",
                                                         .app_id = "org.chat",
                                                         .title = "<b>Ana</b>",
                                                         .body = "see you",
                                                         .posted_at = 7,
                                                         .key = "k1",
                                                         .can_reply = true}));

  // Without a privacy level only the app's side of it goes.
  sent = call(R"({"method": "send_notification", "params": {"device": "{beta}", "notification": )" + kChat + "}}");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, true);
  kept = b.inbox->notifications();
  ASSERT_EQ(kept.size(), 2u);
  // The title and body are absent altogether, not sent as empty strings.
  EXPECT_EQ(kept[1].notification.title, std::nullopt);
  EXPECT_EQ(kept[1].notification.body, std::nullopt);
  EXPECT_EQ(beta_events(), std::vector<std::string>{"received Chat"});

  // Blocked: connected, but no stream reaches beta.
  sent = call(R"({"method": "send_notification", "params": {"device": "{beta}", "privacy": "block", "notification": )" +
              kChat + "}}");
  ASSERT_TRUE(sent) << sent.error();
  // A blocked notification is a successful call that answers false, not an error. The inbox still
  // holds just the two from the earlier sends.
  EXPECT_EQ(*sent, false);
  EXPECT_EQ(b.inbox->notifications().size(), 2u);
  EXPECT_EQ(beta_events(), std::vector<std::string>{});

  // beta's default replier refuses, and the refusal reaches alpha's caller.
  auto replied =
      call(R"({"method": "reply_notification", "params": {"device": "{beta}", "key": "k1", "text": "yes"}})");
  ASSERT_FALSE(replied);
  EXPECT_EQ(replied.error(), "not available on that device: this device cannot reply to notifications");
  // The refusal shows on both sides: alpha's caller gets it as an error, and beta announces it
  // with the feature's name in front.
  EXPECT_EQ(beta_events(),
            std::vector<std::string>{"notification refused: not available on that device: this device cannot reply to "
                                     "notifications"});

  auto dismissed = call(R"({"method": "dismiss_notification", "params": {"device": "{beta}", "key": "k1"}})");
  ASSERT_TRUE(dismissed) << dismissed.error();
  // Unlike the reply, a dismissal is accepted by beta's default provider.
  EXPECT_EQ(*dismissed, true);
  EXPECT_EQ(beta_events(), std::vector<std::string>{"dismissed k1"});

  // Refused on this side: nothing reaches beta.
  replied = call(R"({"method": "reply_notification", "params": {"device": "{beta}", "key": "k1", "text": " \n"}})");
  ASSERT_FALSE(replied);
  // A reply of nothing but spaces and line breaks counts as empty.
  EXPECT_EQ(replied.error(), "empty reply");
  dismissed = call(R"({"method": "dismiss_notification", "params": {"device": "{beta}", "key": ""}})");
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), "bad notification key");
  EXPECT_EQ(beta_events(), std::vector<std::string>{});
}

TEST_F(NotificationMethods, SelectorPolicyAndConnectionComeFirst) {
  // Taken from the resolver itself, so the test checks that its text is passed on unchanged and
  // does not fix the wording.
  const std::string unknown_selector = a.agent->resolve_device("nobody").error();
  // A privacy of "block" would answer false if it were judged first, so getting an error shows
  // that the selector is resolved before it.
  auto sent =
      call(R"({"method": "send_notification", "params": {"device": "nobody", "privacy": "block", "notification": )" +
           kChat + "}}");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), unknown_selector);

  // Even a blocked notification needs the device reached first.
  sent =
      call(R"({"method": "send_notification", "params": {"device": "{gamma}", "privacy": "block", "notification": )" +
           kChat + "}}");
  ASSERT_FALSE(sent);
  // gamma was never started and has no endpoint, so connecting fails. Only the prefix is checked,
  // and the rest of the text is left open.
  EXPECT_TRUE(sent.error().starts_with("connection: ")) << sent.error();

  policy::Policy off;
  off.disabled_capabilities = {Capability::Notification};
  // This turns notifications off on a's side only, and it stays in force for the rest of the test.
  a.agent->node->policy.replace(off);
  auto dismissed = call(R"({"method": "dismiss_notification", "params": {"device": "{beta}", "key": "k1"}})");
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), "notification is turned off by your organisation's policy");
  // No earlier call in this test reached beta, so the missing session shows that the policy
  // refused before a connection was opened.
  EXPECT_TRUE(a.agent->node->connections->session(b.info.device_id) == std::nullopt);

  // The privacy level is read by its name (or a map of it), not by its number.
  sent = call(R"({"method": "send_notification", "params": {"device": "{beta}", "privacy": 2, "notification": )" +
              kChat + "}}");
  // The policy is still in force here, yet the error is about the type of the parameter, so the
  // request is read before the policy is consulted.
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("expected string or map"), std::string::npos) << sent.error();
}

}  // namespace
}  // namespace vhb::agent::test
