// The team and audit methods on one agent, with policies signed outside the
// C++ code (python3-cryptography).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "agent/dispatch.hpp"
#include "agent/tests/agent_fixture.hpp"
#include "audit/audit_entry.hpp"
#include "audit/audit_files.hpp"
#include "codec/api.hpp"
#include "testing/drive.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "wire/constants.hpp"

namespace vhb::agent::test {
namespace {

// One fixed seed yields the same admin key at each signing, so a policy signed later verifies
// against the key a test enrolled earlier.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// The signed policy as the local API takes it.
nlohmann::json sign_policy(const std::string& organization, const policy::Policy& policy, std::uint64_t issued_at) {
  nlohmann::json req{{"seed", kSeed},
                     {"context", std::string(wire::kTeamPolicyContext)},
                     {"organization", organization},
                     {"issued_at", issued_at}};
  // The policy is spliced in as text: the request's closing brace is cut off and ,"policy":{...}}
  // appended. The signer thus receives exactly what codec::to_json wrote; putting it through
  // nlohmann::json first would sort its keys and could change the signed bytes.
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

// GoogleTest builds a new fixture for each test, so each one begins with a freshly started agent.
class TeamMethods : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(a.start(ioc), std::nullopt); }
  // The environment belongs to the whole process. Clearing the variable here, and not in the test
  // that sets it, also covers an assertion that ends that test early; otherwise later agents would
  // load its broken file.
  void TearDown() override {
    a.stop(ioc);
    ::unsetenv("VHB_POLICY_FILE");
  }
  // A null params leaves the key out of the request altogether. Errors come back as a string
  // starting with "error: ", so is_object() and is_string() tell a reply from a refusal.
  nlohmann::json call(const std::string& method, nlohmann::json params = nullptr) {
    nlohmann::json request{{"method", method}};
    if (!params.is_null()) request["params"] = std::move(params);
    auto r = call_method(ioc, a, request);
    return r ? *r : nlohmann::json("error: " + r.error());
  }
  std::filesystem::path team() const { return a.node.data_dir() / "team"; }
  // The policy and the time signed here are thrown away; only the public key matters.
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
  // Longer than a second, so a time in whole seconds taken anew by the second call would differ
  // from the one in the first reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The blanks round the key must be trimmed before it is compared with the enrolled one.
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
  // One entry alone: the enrolment came before the log was on, while the apply has to switch the
  // log on first and record itself afterwards.
  ASSERT_EQ(recent.size(), 1U) << recent;
  EXPECT_EQ(recent[0]["kind"], "team_policy_applied");
  EXPECT_EQ(recent[0]["detail"], (nlohmann::json{{"organization", "Acme"}, {"issued_at", 10}}));
  EXPECT_FALSE(recent[0].contains("peer"));
  // The switch is refused with an error instead of being ignored, and the state read next must not
  // have moved.
  EXPECT_EQ(call("set_audit", {{"enabled", false}}), "error: your organisation requires the audit log");
  EXPECT_EQ(call("policy")["audit_enabled"], true);
}

TEST_F(TeamMethods, ARefusedReloadLeavesThePolicyFileAsItWas) {
  ASSERT_TRUE(call("team_enroll", {{"organization", "Acme"}, {"admin_key", admin_key()}}).is_object());
  policy::Policy p;
  p.organization = "Acme";
  ASSERT_TRUE(call("team_apply", {{"signed", sign_policy("Acme", p, 10)}}).is_object());
  const auto before = testing::read_file(team() / "policy.json");
  // Valid signatures alone do not carry an apply through: the machine's policy is read again as
  // well, and this text makes that step fail.
  const auto broken = a.node.data_dir() / "machine-policy.json";
  testing::write_file(broken, "{ not json");
  ::setenv("VHB_POLICY_FILE", broken.c_str(), 1);
  p.max_file_bytes = 5;
  // Issued at 20, so newer than the policy in force, and properly signed: the broken machine
  // policy is the one thing left to refuse.
  const auto refused = call("team_apply", {{"signed", sign_policy("Acme", p, 20)}});
  ASSERT_TRUE(refused.is_string()) << refused;
  EXPECT_TRUE(refused.get<std::string>().starts_with("error: machine policy: ")) << refused;
  EXPECT_EQ(testing::read_file(team() / "policy.json"), before);
  // The policy in memory must stay as well: the limit is still unset, not 5.
  EXPECT_EQ(call("policy")["policy"]["max_file_bytes"], nullptr);
}

TEST_F(TeamMethods, LeavingReportsAFileThatCannotGoAndKeepsTheEnrolment) {
  // Not enrolled: still true, still recorded.
  ASSERT_EQ(call("set_audit", {{"enabled", true}}), true);
  EXPECT_EQ(call("team_leave"), true);
  EXPECT_EQ(kinds(), std::vector<std::string>{"team_left"});

  ASSERT_TRUE(call("team_enroll", {{"organization", "Acme"}, {"admin_key", admin_key()}}).is_object());
  // A folder with something in it stands where the policy file belongs. A plain remove fails on it
  // even for root, which permissions would not achieve.
  std::filesystem::create_directories(team() / "policy.json" / "inside");
  const auto left = call("team_leave");
  ASSERT_TRUE(left.is_string()) << left;
  EXPECT_TRUE(left.get<std::string>().starts_with("error: io: ")) << left;
  // The enrolment must outlast the failure, so that the same call can be repeated once the
  // obstacle is gone.
  EXPECT_TRUE(std::filesystem::exists(team() / "enrollment.json"));
  std::filesystem::remove_all(team() / "policy.json");
  EXPECT_EQ(call("team_leave"), true);
  EXPECT_FALSE(std::filesystem::exists(team() / "enrollment.json"));
  EXPECT_EQ(call("policy")["team"], nullptr);
}

TEST_F(TeamMethods, TheAuditSwitchFollowsItsMarkerFile) {
  const auto marker = a.node.data_dir() / "audit" / "enabled";
  EXPECT_EQ(call("set_audit", {{"enabled", true}}), true);
  // The marker's presence is what means "on": switching off deletes the file instead of writing
  // another value. Repeating a setting is no error, and the reply is the state now in force.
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
  // Leaving without a team still writes an entry, which makes it a cheap way to fill the log past
  // the default limit of 100.
  for (int i = 0; i < 105; ++i) ASSERT_EQ(call("team_leave"), true);
  EXPECT_EQ(call("audit_recent", nlohmann::json::object()).size(), 100U);
  EXPECT_EQ(call("audit_recent", {{"limit", nullptr}}).size(), 100U);
  // Zero is taken literally and gives an empty list; a missing or null limit is what falls back to
  // 100.
  EXPECT_EQ(call("audit_recent", {{"limit", 0}}), nlohmann::json::array());
  EXPECT_EQ(call("audit_recent", {{"limit", 50000}}).size(), 105U);
  // Walks the whole chain, not the limited view: 105 entries with no break. The count also shows
  // that switching the log on added no entry.
  EXPECT_EQ(call("audit_verify"), (nlohmann::json{{"broken", nullptr}, {"entries", 105}, {"files", 1}}));
}

TEST_F(TeamMethods, AtMostTenThousandEntriesComeBackFromALongerLog) {
  // 10,001 chained entries, written in one go rather than appended one by one.
  constexpr std::uint64_t kEntries = 10'001;
  constexpr std::uint64_t kTs = 1'800'000'000'000;
  std::string lines;
  // Each entry carries the hash of the one before it, and the first carries the genesis value. The
  // hash is computed while the entry's own hash field is still blank, then filled in.
  std::string prev(wire::kAuditGenesis);
  for (std::uint64_t seq = 1; seq <= kEntries; ++seq) {
    audit::AuditEntry e{seq, kTs + seq, "team_left", std::nullopt, nlohmann::json::object(), prev, ""};
    e.hash = audit::audit_entry_hash(e);
    prev = e.hash;
    lines += e.to_line() + "\n";
  }
  std::filesystem::create_directories(a.node.data_dir() / "audit");
  // The name is derived from the entries' time by the log's own function, so the reader finds the
  // file as one of its own.
  testing::write_file(a.node.data_dir() / "audit" / audit::audit_file_name(kTs), lines);
  // Both larger limits are cut to 10,000. Entries come newest first, so they run from 10,001 down
  // to 10,001 - 9,999 = 2, and the oldest one is left out.
  for (const int limit : {50'000, 10'001, 10'000}) {
    const auto recent = call("audit_recent", {{"limit", limit}});
    ASSERT_EQ(recent.size(), 10'000U) << limit;
    EXPECT_EQ(recent.front()["seq"], kEntries);
    EXPECT_EQ(recent.back()["seq"], kEntries - 9'999);
  }
  EXPECT_EQ(call("audit_recent", {{"limit", 9'999}}).size(), 9'999U);
}

TEST_F(TeamMethods, TwoTeamOperationsSentAtOnceRunInTurn) {
  ASSERT_EQ(call("set_audit", {{"enabled", true}}), true);
  policy::Policy p;
  p.organization = "Acme";
  p.max_file_bytes = 1000;
  // The round number doubles as issued_at, so each policy is newer than the last. A round ends
  // without a team, which is why the next can enrol again.
  for (std::uint64_t round = 1; round <= 8; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(call("team_enroll", {{"organization", "Acme"}, {"admin_key", admin_key()}}).is_object());
    const auto signed_policy = sign_policy("Acme", p, round);
    // Both requests are spawned before the io_context runs again, so neither has finished when the
    // other is sent.
    std::vector<rt::TaskHandle<DispatchResult>> running;
    for (const auto& request : {nlohmann::json{{"method", "team_apply"}, {"params", {{"signed", signed_policy}}}},
                                nlohmann::json{{"method", "team_leave"}}}) {
      auto read = read_request(request, Entry::ipc);
      ASSERT_TRUE(read);
      running.push_back(rt::spawn(ioc.get_executor(), dispatch_agent_request(a.agent, std::move(*read))));
    }
    ASSERT_TRUE(testing::run_until_real(ioc, [&] { return running[0].is_finished() && running[1].is_finished(); }));
    // Either order leaves the files and the policy in force agreeing: no
    // team, and the machine's policy alone.
    EXPECT_FALSE(std::filesystem::exists(team() / "policy.json"));
    EXPECT_FALSE(std::filesystem::exists(team() / "enrollment.json"));
    const auto status = call("policy");
    EXPECT_EQ(status["team"], nullptr);
    EXPECT_EQ(status["policy"]["organization"], nullptr) << status;
    EXPECT_EQ(status["policy"]["max_file_bytes"], nullptr) << status;
  }
  // Each round's entries in one of the two orders, never interleaved.
  auto entries = kinds();
  // The log lists the newest first; reversed, it reads in the order things happened.
  std::reverse(entries.begin(), entries.end());
  std::size_t at = 0;
  while (at < entries.size()) {
    ASSERT_EQ(entries[at++], "team_enrolled");
    ASSERT_LT(at, entries.size());
    // If the leave ran first, the apply found no team and left no entry, so a round is either
    // enrolled, applied, left or enrolled, left. An apply recorded after the leave would fail the
    // next round's first check.
    if (entries[at] == "team_policy_applied") ++at;
    ASSERT_LT(at, entries.size());
    ASSERT_EQ(entries[at++], "team_left");
  }
}

TEST_F(TeamMethods, AnOrganisationNameKeepsItsFirstHundredCharacters) {
  std::string name;
  // The 150 characters take 75 x 3 + 75 = 300 bytes, and the first hundred take 200. A limit
  // counted in bytes would stop after 50 characters, so the limit must count characters.
  for (int i = 0; i < 150; ++i) name += (i % 2 == 0) ? "\ud300" : "a";  // a three-byte character, then one byte
  std::string first_hundred;
  for (int i = 0; i < 100; ++i) first_hundred += (i % 2 == 0) ? "\ud300" : "a";
  const auto enrolled = call("team_enroll", {{"organization", name}, {"admin_key", admin_key()}});
  ASSERT_TRUE(enrolled.is_object()) << enrolled;
  EXPECT_EQ(enrolled["organization"], first_hundred);
  EXPECT_EQ(call("policy")["team"]["organization"], first_hundred);
}

}  // namespace
}  // namespace vhb::agent::test
