// The team and audit methods on one agent, with policies signed outside the
// C++ code (python3-cryptography).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "agent/tests/agent_fixture.hpp"
#include "codec/api.hpp"
#include "protocol/constants.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::agent::test {
namespace {

const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// The signed policy as the local API takes it.
nlohmann::json sign_policy(const std::string& organization, const policy::Policy& policy, std::uint64_t issued_at) {
  nlohmann::json req{{"seed", kSeed}, {"context", std::string(protocol::kTeamPolicyContext)},
                     {"organization", organization}, {"issued_at", issued_at}};
  const std::string request =
      req.dump().substr(0, req.dump().size() - 1) + ",\"policy\":" + codec::to_json(policy) + "}";
  const auto r = testing::run_process(
      {testing::kSystemPython, testing::source_file("src/policy/tests/team_policy_signer.py").string()}, request);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto out = nlohmann::json::parse(r.out);
  return {{"organization", organization},
          {"policy", nlohmann::json::parse(codec::to_json(policy))},
          {"issued_at", issued_at},
          {"admin_key", out["admin_key"]},
          {"signature", out["signature"]}};
}

class TeamMethods : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(a.start(ioc), std::nullopt); }
  void TearDown() override {
    a.stop(ioc);
    ::unsetenv("VHB_POLICY_FILE");
  }
  nlohmann::json call(const std::string& method, nlohmann::json params = nullptr) {
    nlohmann::json request{{"method", method}};
    if (!params.is_null()) request["params"] = std::move(params);
    auto r = call_method(ioc, a, request);
    return r ? *r : nlohmann::json("error: " + r.error());
  }
  std::filesystem::path team() const { return a.node.data_dir() / "team"; }
  std::string admin_key() { return sign_policy("Acme", policy::Policy{}, 1)["admin_key"]; }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& e : call("audit_recent", nlohmann::json::object())) out.push_back(e["kind"]);
    return out;
  }

  boost::asio::io_context ioc;
  TestAgent a{"alpha"};
};

TEST_F(TeamMethods, ARepeatedEnrolmentKeepsTheFirst) {
  const auto key = admin_key();
  const auto first = call("team_enroll", {{"organization", "Acme"}, {"admin_key", key}});
  ASSERT_TRUE(first.is_object()) << first;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(call("team_enroll", {{"organization", "Acme"}, {"admin_key", "  " + key + " "}}), first);
  EXPECT_EQ(call("policy")["team"], first);
}

TEST_F(TeamMethods, AnApplyRequiringTheLogSwitchesItOn) {
  ASSERT_TRUE(call("team_enroll", {{"organization", "Acme"}, {"admin_key", admin_key()}}).is_object());
  policy::Policy p;
  p.organization = "Acme";
  p.audit_required = true;
  const auto applied = call("team_apply", {{"signed", sign_policy("Acme", p, 10)}});
  ASSERT_TRUE(applied.is_object()) << applied;
  EXPECT_EQ(applied["audit_required"], true);
  EXPECT_EQ(call("policy")["audit_enabled"], true);
  const auto recent = call("audit_recent", nlohmann::json::object());
  ASSERT_EQ(recent.size(), 1U) << recent;
  EXPECT_EQ(recent[0]["kind"], "team_policy_applied");
  EXPECT_EQ(recent[0]["detail"], (nlohmann::json{{"organization", "Acme"}, {"issued_at", 10}}));
  EXPECT_FALSE(recent[0].contains("peer"));
  EXPECT_EQ(call("set_audit", {{"enabled", false}}), "error: your organisation requires the audit log");
  EXPECT_EQ(call("policy")["audit_enabled"], true);
}

TEST_F(TeamMethods, ARefusedReloadLeavesThePolicyFileAsItWas) {
  ASSERT_TRUE(call("team_enroll", {{"organization", "Acme"}, {"admin_key", admin_key()}}).is_object());
  policy::Policy p;
  p.organization = "Acme";
  ASSERT_TRUE(call("team_apply", {{"signed", sign_policy("Acme", p, 10)}}).is_object());
  const auto before = testing::read_file(team() / "policy.json");
  const auto broken = a.node.data_dir() / "machine-policy.json";
  testing::write_file(broken, "{ not json");
  ::setenv("VHB_POLICY_FILE", broken.c_str(), 1);
  p.max_file_bytes = 5;
  const auto refused = call("team_apply", {{"signed", sign_policy("Acme", p, 20)}});
  ASSERT_TRUE(refused.is_string()) << refused;
  EXPECT_TRUE(refused.get<std::string>().starts_with("error: machine policy: ")) << refused;
  EXPECT_EQ(testing::read_file(team() / "policy.json"), before);
  EXPECT_EQ(call("policy")["policy"]["max_file_bytes"], nullptr);
}

TEST_F(TeamMethods, LeavingReportsAFileThatCannotGoAndKeepsTheEnrolment) {
  // Not enrolled: still true, still recorded.
  ASSERT_EQ(call("set_audit", {{"enabled", true}}), true);
  EXPECT_EQ(call("team_leave"), true);
  EXPECT_EQ(kinds(), std::vector<std::string>{"team_left"});

  ASSERT_TRUE(call("team_enroll", {{"organization", "Acme"}, {"admin_key", admin_key()}}).is_object());
  std::filesystem::create_directories(team() / "policy.json" / "inside");
  const auto left = call("team_leave");
  ASSERT_TRUE(left.is_string()) << left;
  EXPECT_TRUE(left.get<std::string>().starts_with("error: io: ")) << left;
  EXPECT_TRUE(std::filesystem::exists(team() / "enrollment.json"));
  std::filesystem::remove_all(team() / "policy.json");
  EXPECT_EQ(call("team_leave"), true);
  EXPECT_FALSE(std::filesystem::exists(team() / "enrollment.json"));
  EXPECT_EQ(call("policy")["team"], nullptr);
}

TEST_F(TeamMethods, TheAuditSwitchFollowsItsMarkerFile) {
  const auto marker = a.node.data_dir() / "audit" / "enabled";
  EXPECT_EQ(call("set_audit", {{"enabled", true}}), true);
  EXPECT_EQ(testing::read_file(marker), "1");
  EXPECT_EQ(call("set_audit", {{"enabled", true}}), true);
  EXPECT_EQ(call("set_audit", {{"enabled", false}}), false);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(call("set_audit", {{"enabled", false}}), false);
  EXPECT_EQ(call("policy")["audit_enabled"], false);
}

TEST_F(TeamMethods, RecentEntriesAreLimited) {
  EXPECT_EQ(call("audit_recent", nlohmann::json::object()), nlohmann::json::array());
  ASSERT_EQ(call("set_audit", {{"enabled", true}}), true);
  for (int i = 0; i < 105; ++i) ASSERT_EQ(call("team_leave"), true);
  EXPECT_EQ(call("audit_recent", nlohmann::json::object()).size(), 100U);
  EXPECT_EQ(call("audit_recent", {{"limit", nullptr}}).size(), 100U);
  EXPECT_EQ(call("audit_recent", {{"limit", 0}}), nlohmann::json::array());
  EXPECT_EQ(call("audit_recent", {{"limit", 50000}}).size(), 105U);
  EXPECT_EQ(call("audit_verify"), (nlohmann::json{{"broken", nullptr}, {"entries", 105}, {"files", 1}}));
}

}  // namespace
}  // namespace vhb::agent::test
