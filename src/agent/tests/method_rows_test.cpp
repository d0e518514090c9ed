// Local API requests as a client writes them, carried out on an agent whose
// trust store is seeded: one row per request, its reply or its exact error
// text. The rows run in order on one agent; later rows see earlier changes.
#include <gtest/gtest.h>

#include <regex>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "pairing/pairing_offer.hpp"
#include "testing/drive.hpp"

namespace vhb::agent::test {
namespace {

struct Row {
  std::string request;  // "{phone}" and the like stand for the seeded devices' id texts
  std::string reply;    // JSON text, or empty when `error` is expected
  // Left empty for a row that must succeed: run_rows chooses its branch by this field, not by
  // reply.
  std::string error = {};
};

// Five peers are trusted but never started, so the rows exercise request handling and the trust
// store without a live connection to any of them.
class Methods : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* peer : {&phone, &laptop, &tablet_a, &tablet_b, &by_id}) a.node.seed_trust(peer->info);
    ASSERT_EQ(a.start(ioc), std::nullopt);
  }
  void TearDown() override { a.stop(ioc); }

  // Only phone, laptop and tablet_a have a placeholder. Other braces are left as they are, so the
  // JSON around a placeholder passes through unchanged.
  std::string with_ids(std::string text) const {
    const std::vector<std::pair<std::string, const node::test::TestNode*>> names = {{"{phone}", &phone},
                                                                                    {"{laptop}", &laptop},
                                                                                    {"{tablet_a}", &tablet_a}};
    for (const auto& [name, peer] : names) {
      // Braces are special in a regex, so the inner replace puts a backslash before each one, with
      // $& standing for the matched brace: "{phone}" becomes "\{phone\}".
      text = std::regex_replace(text, std::regex(std::regex_replace(name, std::regex(R"([{}])"), R"(\$&)")),
                                identity::encode_device_id(peer->info.device_id));
    }
    return text;
  }
  DispatchResult call(const std::string& request) {
    return testing::block_on_real(ioc, handle_agent_request(a.agent, nlohmann::json::parse(with_ids(request))));
  }
  // A failed ASSERT_ returns from run_rows only: the remaining rows are skipped, while the checks
  // that follow the call in the test still run.
  void run_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.request);
      auto got = call(row.request);
      if (row.error.empty()) {
        ASSERT_TRUE(got) << got.error();
        // Replies are compared as parsed JSON, so key order and spacing in a row don't matter,
        // whereas error texts must match exactly.
        EXPECT_EQ(*got, nlohmann::json::parse(with_ids(row.reply)));
      } else {
        ASSERT_FALSE(got) << got->dump();
        EXPECT_EQ(got.error(), with_ids(row.error));
      }
    }
  }
  // The peer must still be trusted, because the result of the lookup is dereferenced directly.
  std::string display_name(const node::test::TestNode& peer) const {
    return a.agent->node->trust.get(peer.info.device_id)->display_name;
  }

  boost::asio::io_context ioc;
  TestAgent a{"host"};
  // Must stay declared above by_id, whose name is built from phone.info.
  node::test::TestNode phone{"Phone"};
  node::test::TestNode laptop{"Laptop"};
  node::test::TestNode tablet_a{"Tablet"};
  node::test::TestNode tablet_b{"Tablet"};
  // Named with the phone's full id text: the id still names the phone.
  node::test::TestNode by_id{identity::encode_device_id(phone.info.device_id)};
};

// Spaces around a selector are ignored when matching, so " Laptop " resolves, but an error quotes
// the selector untrimmed: " nobody " gives two spaces after the colon. Two peers are called
// Tablet, and that name is refused instead of settled by picking one.
TEST_F(Methods, SelectorsResolveOrFailWithTheTextAsWritten) {
  run_rows({
      {R"({"method":"disconnect","params":{"device":"{phone}"}})", "true"},
      {R"({"method":"disconnect","params":{"device":" Laptop "}})", "true"},
      {R"({"method":"disconnect","params":{"device":"nobody"}})", "", "unknown device: nobody"},
      {R"({"method":"disconnect","params":{"device":" nobody "}})", "", "unknown device:  nobody "},
      {R"({"method":"disconnect","params":{"device":"   "}})", "", "unknown device:    "},
      {R"({"method":"disconnect","params":{"device":""}})", "", "unknown device: "},
      {R"({"method":"set_blocked","params":{"device":"Tablet","blocked":true}})", "",
       "unknown device: Tablet (matches more than one device; use more of the id)"},
      {R"({"method":"rename_device","params":{"device":"{phone}","name":"Pocket"}})", "null"},
      {R"({"method":"transfer_history","params":{"device":"nobody"}})", "", "unknown device: nobody"},
  });
  // The rename reached phone itself and not the peer whose name is phone's id text.
  EXPECT_EQ(display_name(phone), "Pocket");
  EXPECT_EQ(display_name(by_id), identity::encode_device_id(phone.info.device_id));
}

// Each of the first three rows puts right one mistake of the row before. With everything wrong the
// capability is reported, "clipboard" brings out the grant error, and "ask" brings out the device
// error. Both words are case-sensitive.
TEST_F(Methods, SetGrantJudgesCapabilityThenGrantThenDevice) {
  run_rows({
      {R"({"method":"set_grant","params":{"device":"nobody","cap":"Clipboard","grant":"Allow"}})", "",
       "unknown capability Clipboard"},
      {R"({"method":"set_grant","params":{"device":"nobody","cap":"clipboard","grant":"Allow"}})", "", "invalid grant"},
      {R"({"method":"set_grant","params":{"device":"nobody","cap":"clipboard","grant":"ask"}})", "",
       "unknown device: nobody"},
      {R"({"method":"set_grant","params":{"device":"Laptop","cap":"clipboard","grant":"deny"}})", "null"},
  });
  EXPECT_EQ(a.agent->node->trust.get(laptop.info.device_id)->grants.at(protocol::Capability::Clipboard),
            trust::Grant::Deny);
}

TEST_F(Methods, UnitMethodsAnswerWithMissingOrNullParams) {
  // A request may be an object with its keys in either order, or an array of method and params.
  // The two respond rows name an id with nothing pending, which answers false and is not an error.
  run_rows({
      {R"({"method":"transfer_history_status"})", R"({"enabled":true,"entries":0})"},
      {R"({"method":"transfer_history_status","params":null})", R"({"enabled":true,"entries":0})"},
      {R"(["clear_transfer_history",null])", "0"},
      {R"({"params":null,"method":"discovered"})", "[]"},
      {R"({"method":"respond_pairing","params":{"id":7,"accept":true}})", "false"},
      {R"({"method":"respond_consent","params":{"id":7,"accept":false}})", "false"},
      {R"({"method":"shutdown"})", "null"},
      {R"({"method":"shutdown","params":null})", "null"},
  });
  // shutdown cancels this token and still replies, so the second shutdown and the calls below are
  // answered by the same agent.
  EXPECT_TRUE(a.agent->stop.is_cancelled());
  auto state = call(R"({"method":"get_state","params":null})");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["host"], "agent");
  // Written out in full, so it has to change together with the version the agent reports.
  EXPECT_EQ((*state)["version"], "0.5.16");
  EXPECT_EQ((*state)["demo"], false);
  // These are the five peers seeded in SetUp; the agent's own device is not counted.
  EXPECT_EQ((*state)["devices"].size(), 5u);
  EXPECT_TRUE((*state)["devices"][0]["transport"].is_null());
  auto status = call(R"({"method":"status"})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["device_id"], identity::encode_device_id(a.node.info.device_id));
  EXPECT_EQ((*status)["pid"], static_cast<std::uint32_t>(::getpid()));
}

TEST_F(Methods, DevicesAreRevokedAndRenamed) {
  // The second row relies on the first: once revoked, Laptop no longer resolves by name.
  run_rows({
      {R"({"method":"revoke","params":{"device":"Laptop"}})", "null"},
      {R"({"method":"disconnect","params":{"device":"Laptop"}})", "", "unknown device: Laptop"},
      {R"({"method":"rename_self","params":{"name":"Desk"}})", "null"},
  });
}

TEST_F(Methods, TheHistoryMethods) {
  // set_transfer_history answers with the new setting, and the status row between the two switches
  // shows that it took effect.
  run_rows({
      {R"({"method":"transfer_history","params":{}})", "[]"},
      {R"({"method":"remove_transfer_history","params":{"ids":[]}})", "0"},
      {R"({"method":"history_has_path","params":{"path":"/no/such/file"}})", "false"},
      {R"({"method":"set_transfer_history","params":{"enabled":false}})", "false"},
      {R"({"method":"transfer_history_status"})", R"({"enabled":false,"entries":0})"},
      {R"({"method":"set_transfer_history","params":{"enabled":true}})", "true"},
  });
}

TEST_F(Methods, AnUnknownShareLinkAndAnUnreadableRequest) {
  // The missing field is found while the request is being read, before a device is looked up,
  // hence "bad request" and not "unknown device".
  run_rows({
      {R"({"method":"cancel_share_link","params":{"id":"x"}})", "false"},
      {R"({"method":"disconnect","params":{}})", "", "bad request: missing field `device`"},
  });
  auto bad_link = call(R"({"method":"pair_with","params":{"uri":"not a link"}})");
  ASSERT_FALSE(bad_link);
  // The expected text is built from the decoder's own error, so only the "pairing: " prefix is
  // fixed here.
  EXPECT_EQ(bad_link.error(), "pairing: " + pairing::decode_pairing_offer("not a link").error().display());
}

}  // namespace
}  // namespace vhb::agent::test
