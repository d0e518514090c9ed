/*
 * Follows a team policy from signing to storage and loading. A Python signer produces the
 * reference signature, so the C++ payload is compared with independent bytes rather than with
 * itself. save_enrollment fixes which admin key a device accepts; accept_team_policy then checks
 * key, signature, patterns and issue time before storing; load_team_policy verifies the stored
 * files again. The team directory holds enrollment.json and policy.json, and enrolment has to come
 * first. A test clock supplies the enrolment time.
 */
#include "policy/team_policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "codec/base64.hpp"
#include "policy/team_files.hpp"
#include "wire/constants.hpp"
#include "rt/clock.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/paths.hpp"

namespace vhb::policy {
namespace {

using protocol::Capability;

// The fixture enrols the key that belongs to this seed; kSeedB plays a signer from another
// organisation.
const std::string kSeedA = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kSeedB = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
const std::string kAltered = "signature does not match \u2014 the policy was altered";

// Besides the record to verify, it carries the exact text the signer signed and a second signature
// whose S half has the group order added.
struct Signed {
  SignedPolicy record;
  std::string payload;
  std::string s_plus_l;
};

// The administrator's side, in Python with python3-cryptography.
Signed sign_outside(const std::string& seed, const std::string& organization, const Policy& policy,
                    std::uint64_t issued_at) {
  // nlohmann::json sorts object keys, which would lose the policy's declaration order. The policy
  // is therefore kept out of req and spliced in as text, after cutting the closing brace from the
  // dump.
  nlohmann::json req;
  req["seed"] = seed;
  req["context"] = std::string(wire::kTeamPolicyContext);
  req["organization"] = organization;
  req["issued_at"] = issued_at;
  // The policy object with its members in declaration order, as the signing tool holds it.
  const std::string request =
      req.dump().substr(0, req.dump().size() - 1) + ",\"policy\":" + codec::to_json(policy) + "}";
  const auto r = testing::run_process(
      {testing::kSystemPython, testing::source_file("src/policy/tests/team_policy_signer.py").string()}, request);
  // ASSERT_EQ cannot be used in a function that returns a value. After a failed run the code goes
  // on, and the parse below throws if the output is not JSON.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto out = nlohmann::json::parse(r.out);
  Signed s;
  s.record.organization = organization;
  s.record.policy = policy;
  s.record.issued_at = issued_at;
  s.record.admin_key = out["admin_key"];
  s.record.signature = out["signature"];
  s.payload = out["payload"];
  s.s_plus_l = out["signature_s_plus_l"];
  return s;
}

// Built to make serialisation hard: quotes, a backslash, non-ASCII letters, a tab, a control
// character and a slash all test the escaping. EXE and .bat are left unnormalised because the
// signature covers entries as written. Fields left unset here are signed with their default
// values.
Policy rich_policy() {
  Policy p;
  p.organization = "Acme \"Korea\" \\ \u00EB\uD55C\uAD6D\t\x01/";
  p.disabled_capabilities = {Capability::RemoteInput, Capability::Camera};
  p.max_file_bytes = 1'048'576;
  p.blocked_extensions = {"EXE", ".bat"};
  p.allowed_extensions = {};
  p.clipboard_block = {"card", "re:secret-\\d+"};
  p.lan_only = true;
  p.allowed_fingerprints = {"3F2A:09BC:0000:FFFF"};
  return p;
}

// Whether a team policy applies; a load error fails the test.
bool has_team_policy(const std::filesystem::path& dir) {
  auto r = load_team_policy(dir);
  EXPECT_TRUE(r) << r.error().display();
  // Loading has three outcomes: an error, no policy, or a policy. The first two both return false,
  // but the error has already failed the test.
  return r && r->has_value();
}

class TeamPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signed_ = sign_outside(kSeedA, "Acme", rich_policy(), 1000);
    // This is the time that save_enrollment later records as enrolled_at.
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  }
  std::filesystem::path team() const { return dir_ / "team"; }
  // A failed ASSERT_TRUE leaves only this function; the calling test still runs on.
  void enroll() { ASSERT_TRUE(save_enrollment(team(), "Acme", signed_.record.admin_key)); }

  testing::TempDir dir_;
  rt::TestClock clock_;
  // Declared after clock_ because it refers to it: members are built in declaration order and
  // destroyed in reverse, so the clock outlives its scope.
  rt::ScopedClock scoped_{clock_};
  Signed signed_;
};

TEST_F(TeamPolicyTest, SigningPayloadIsTheSignersBytes) {
  const auto ours = team_policy_signing_bytes("Acme", rich_policy(), 1000);
  EXPECT_EQ(std::string(ours.begin(), ours.end()), signed_.payload);
  // The 48 characters run up to the opening quote of the organisation's value. They show that the
  // context comes first and that no white space is written.
  EXPECT_EQ(signed_.payload.substr(0, 48), R"({"context":"vhb-team-policy-v1","organization":")");
  EXPECT_EQ(wire::kTeamPolicyContext.size(), 18u);
}

TEST_F(TeamPolicyTest, SignedOutsideVerifiesAndIsStored) {
  enroll();
  auto accepted = accept_team_policy(team(), signed_.record);
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(*accepted, rich_policy());
  auto loaded = load_team_policy(team());
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, rich_policy());
  EXPECT_EQ(read_signed_policy(team()), signed_.record);
  // Written whole through a temporary file that does not stay behind.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(team())) files += e.is_regular_file();
  // The two are the enrolment and the policy.
  EXPECT_EQ(files, 2u);
}

TEST_F(TeamPolicyTest, EveryTamperedVariantFails) {
  struct Case {
    const char* what;
    std::function<void(SignedPolicy&)> tamper;
    std::string error;
  };
  // Each case changes one thing and keeps the old signature unless it replaces it. List order is
  // signed too, so a mere swap is refused. Cutting the signature to 84 characters leaves 63 of its
  // 64 bytes, which fails as malformed before any comparison of content.
  const std::vector<Case> cases = {
      {"organization", [](SignedPolicy& s) { s.organization = "Acme2"; }, kAltered},
      {"issued_at", [](SignedPolicy& s) { s.issued_at += 1; }, kAltered},
      {"policy organization", [](SignedPolicy& s) { s.policy.organization.reset(); }, kAltered},
      {"capability added", [](SignedPolicy& s) { s.policy.disabled_capabilities.push_back(Capability::Print); },
       kAltered},
      {"capability order",
       [](SignedPolicy& s) { std::swap(s.policy.disabled_capabilities[0], s.policy.disabled_capabilities[1]); },
       kAltered},
      {"size limit", [](SignedPolicy& s) { s.policy.max_file_bytes.reset(); }, kAltered},
      {"blocked list order",
       [](SignedPolicy& s) { std::swap(s.policy.blocked_extensions[0], s.policy.blocked_extensions[1]); }, kAltered},
      {"blocked list normalised",
       [](SignedPolicy& s) {
         // These would act the same after normalising, yet the signed bytes differ.
         s.policy.blocked_extensions = {"exe", "bat"};
       },
       kAltered},
      {"allowed list", [](SignedPolicy& s) { s.policy.allowed_extensions = {"pdf"}; }, kAltered},
      {"clipboard rule dropped", [](SignedPolicy& s) { s.policy.clipboard_block.pop_back(); }, kAltered},
      {"lan_only", [](SignedPolicy& s) { s.policy.lan_only = false; }, kAltered},
      {"audit_required", [](SignedPolicy& s) { s.policy.audit_required = true; }, kAltered},
      {"fingerprints", [](SignedPolicy& s) { s.policy.allowed_fingerprints.clear(); }, kAltered},
      {"signature bit",
       [](SignedPolicy& s) {
         auto b = *codec::base64_decode(s.signature);
         // The result is still 64 bytes of good base64, so the refusal has to come from the
         // signature check and not from decoding.
         b[5] ^= 1;
         s.signature = codec::base64_encode(b);
       },
       kAltered},
      {"signature short", [](SignedPolicy& s) { s.signature = s.signature.substr(0, 84); }, "invalid signature"},
      {"signature not base64", [](SignedPolicy& s) { s.signature[3] = '-'; }, "invalid signature"},
      {"other signer",
       [](SignedPolicy& s) {
         // The second signature is genuine for this very content; only the comparison with the
         // enrolled key can refuse it.
         const auto other = sign_outside(kSeedB, s.organization, s.policy, s.issued_at);
         s.admin_key = other.record.admin_key;
         s.signature = other.record.signature;
       },
       "this policy was signed by a different organisation"},
      {"key padding", [](SignedPolicy& s) { s.admin_key.pop_back(); },
       "this policy was signed by a different organisation"},
  };
  enroll();
  for (const auto& c : cases) {
    // Each case starts from a fresh copy. The directory is shared, so the check at the end of the
    // loop also ensures that no earlier case left a policy behind.
    SignedPolicy s = signed_.record;
    c.tamper(s);
    auto r = accept_team_policy(team(), s);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.error) << c.what;
    EXPECT_EQ(r.error().kind(), TeamError::Kind::failed);
    EXPECT_FALSE(read_signed_policy(team())) << c.what << ": a refusal stores nothing";
  }
  // The same signature with S + L: the same curve equation, refused because S is not below the order.
  SignedPolicy malleated = signed_.record;
  malleated.signature = signed_.s_plus_l;
  EXPECT_EQ(verify_team_policy(malleated, signed_.record.admin_key).error().display(), kAltered);
  // The signer's key with white space around it is the same key.
  SignedPolicy spaced = signed_.record;
  // Keys are compared as text once outer blanks are gone. That is why a space is tolerated here,
  // while the key without its = sign in the table above counts as a different signer.
  spaced.admin_key += " ";
  EXPECT_TRUE(verify_team_policy(spaced, signed_.record.admin_key));
}

TEST_F(TeamPolicyTest, ReceivedMemberOrderAndUnknownMembersAreNotSigned) {
  enroll();
  // Verification rebuilds the signed bytes from the parsed fields, so the order, spacing and
  // unknown members of the received text do not matter. The text omits allowed_extensions and
  // audit_required; their defaults equal the signed values, so the signature still holds.
  const std::string reordered = R"({"signature": ")" + signed_.record.signature + R"(", "extra": [1, {"x": 2}],
    "issued_at": 1000, "admin_key": ")" +
                                signed_.record.admin_key + R"(", "organization": "Acme",
    "policy": {"allowed_fingerprints": ["3F2A:09BC:0000:FFFF"], "lan_only": true, "unknown": null,
               "clipboard_block": ["card", "re:secret-\\d+"], "blocked_extensions": ["EXE", ".bat"],
               "max_file_bytes": 1048576, "disabled_capabilities": ["remote_input", "camera"],
               "organization": )" +
                                codec::to_json(*rich_policy().organization) + "}}";
  auto parsed = SignedPolicy::from_json_text(reordered);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_TRUE(accept_team_policy(team(), *parsed));
}

TEST_F(TeamPolicyTest, AVerifiedPolicyWithABadPatternIsRefused) {
  Policy p;
  // The group is never closed, so the pattern cannot compile. The signature is genuine, which
  // leaves the pattern as the only ground for refusal.
  p.clipboard_block = {"re:("};
  const auto s = sign_outside(kSeedA, "Acme", p, 5);
  enroll();
  auto r = accept_team_policy(team(), s.record);
  ASSERT_FALSE(r);
  // The first 32 characters end just after the entry and its colon; the compiler's own detail
  // behind them is not fixed here.
  EXPECT_EQ(r.error().display().substr(0, 32), "invalid clipboard pattern re:(: ");
}

TEST_F(TeamPolicyTest, IssueTimes) {
  EXPECT_EQ(accept_team_policy(team(), signed_.record).error().display(), "this device is not enrolled in a team");
  enroll();
  ASSERT_TRUE(accept_team_policy(team(), signed_.record));
  EXPECT_TRUE(accept_team_policy(team(), signed_.record)) << "the same issue time applies again";
  // One below the stored 1000. Together with the repeat above it sets the limit: an equal issue
  // time passes, a lower one does not.
  const auto older = sign_outside(kSeedA, "Acme", Policy{}, 999);
  EXPECT_EQ(accept_team_policy(team(), older.record).error().display(),
            "this policy is older than the one already applied");
  const auto newer = sign_outside(kSeedA, "Acme", Policy{}, 2000);
  EXPECT_TRUE(accept_team_policy(team(), newer.record));
  EXPECT_EQ(**load_team_policy(team()), Policy{});
  // The stored policy is not verified for the comparison.
  auto foreign = sign_outside(kSeedB, "Other", Policy{}, 5000).record;
  // Its issue time of 5000 exceeds the 2000 of newer, so newer is refused although the stored
  // record comes from another signer.
  testing::write_file(team() / "policy.json", codec::to_json(foreign, true));
  EXPECT_EQ(accept_team_policy(team(), newer.record).error().display(),
            "this policy is older than the one already applied");
  // A corrupt stored policy counts as none here.
  testing::write_file(team() / "policy.json", "{");
  EXPECT_TRUE(accept_team_policy(team(), older.record));
}

TEST_F(TeamPolicyTest, StoredFilesAreVerifiedAgainAndNeverReadAsNoPolicy) {
  EXPECT_FALSE(has_team_policy(team())) << "not enrolled";
  enroll();
  EXPECT_FALSE(has_team_policy(team())) << "enrolled, no policy applied yet";
  ASSERT_TRUE(accept_team_policy(team(), signed_.record));
  const std::string stored = testing::read_file(team() / "policy.json");

  // A hand edit of the signed content.
  std::string edited = stored;
  // The 16 characters are the key, colon, space and true, as the indented file writes them. If the
  // format changed, find would give npos and replace would throw instead of leaving the text
  // unedited.
  edited.replace(edited.find("\"lan_only\": true"), 16, "\"lan_only\": false");
  testing::write_file(team() / "policy.json", edited);
  EXPECT_EQ(load_team_policy(team()).error().display(), kAltered);

  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"corrupt policy", [&] { testing::write_file(team() / "policy.json", stored.substr(0, 40)); }, "policy.json: "},
      {"policy not a record", [&] { testing::write_file(team() / "policy.json", "[]"); },
       "policy.json: invalid length 0, expected struct SignedPolicy with 5 elements"},
      {"corrupt enrolment", [&] { testing::write_file(team() / "enrollment.json", "{\"organization\": 1}"); },
       "enrollment.json: invalid type: integer `1`, expected a string"},
      {"enrolment removed", [&] { std::filesystem::remove(team() / "enrollment.json"); },
       "a team policy is stored but the team enrolment is missing"},
      {"other key enrolled",
       [&] {
         // The old enrolment has to go first, because save_enrollment refuses a different key
         // while one is stored.
         std::filesystem::remove(team() / "enrollment.json");
         ASSERT_TRUE(save_enrollment(team(), "Other", sign_outside(kSeedB, "x", Policy{}, 0).record.admin_key));
       },
       "this policy was signed by a different organisation"},
  };
  const std::string enrollment = testing::read_file(team() / "enrollment.json");
  for (const auto& c : cases) {
    // Both files are restored before each case so that damage does not add up, and the load that
    // follows proves the starting state good. A later error then comes from this case alone.
    testing::write_file(team() / "policy.json", stored);
    testing::write_file(team() / "enrollment.json", enrollment);
    ASSERT_TRUE(has_team_policy(team()));
    c.damage();
    auto r = load_team_policy(team());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display().substr(0, c.error_start.size()), c.error_start)
        << c.what << ": " << r.error().display();
  }
  remove_team_files(team());
  EXPECT_FALSE(has_team_policy(team()));
  remove_team_files(team());  // nothing left to remove: still fine
}

TEST_F(TeamPolicyTest, Enrolment) {
  const std::string key = signed_.record.admin_key;
  auto first = save_enrollment(team(), "  Acme  ", key);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, (Enrollment{"Acme", key, 1'700'000'000}));
  // Fixes the file byte for byte: declaration order, an indent of two spaces and no newline at the
  // end.
  EXPECT_EQ(testing::read_file(team() / "enrollment.json"),
            "{\n  \"organization\": \"Acme\",\n  \"admin_key\": \"" + key + "\",\n  \"enrolled_at\": 1700000000\n}");
  const std::string before = testing::read_file(team() / "enrollment.json");
  // With an hour gone by, a rewritten record would show a new enrolled_at. Enrolling again with
  // the same key, blanks around it ignored, must return the first record and leave name, time and
  // file as they were.
  clock_.advance(std::chrono::hours(1));
  auto again = save_enrollment(team(), "Another name", " \t" + key + " \n");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(testing::read_file(team() / "enrollment.json"), before);
  EXPECT_EQ(load_enrollment(team()), *first);
  const auto other_key = sign_outside(kSeedB, "x", Policy{}, 0).record.admin_key;
  EXPECT_EQ(save_enrollment(team(), "Other", other_key).error().display(),
            "already managed by Acme; leave that team first");
  remove_team_files(team());
  EXPECT_FALSE(load_enrollment(team()));

  struct KeyCase {
    std::string key;
    bool valid;
  };
  std::string unpadded = key;
  while (unpadded.back() == '=') unpadded.pop_back();
  std::string url_safe = key;
  // Swaps in the URL-safe alphabet. A key without + or / comes out unchanged and would be
  // accepted, so the refusal is tested only when something was replaced.
  for (auto& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const bool has_url_chars = url_safe != key;
  // A key must decode to exactly 32 bytes and also be a point on the curve; missing padding alone
  // does no harm.
  const KeyCase keys[] = {
      {key, true},
      {unpadded, true},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", true},   // y = 0 is a point
      {"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false},  // y = 2 is not
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false},  // 31 bytes
      {"not base64!", false},
      {"", false},
  };
  for (const auto& k : keys) {
    auto e = save_enrollment(team(), "Acme", k.key);
    EXPECT_EQ(static_cast<bool>(e), k.valid) << k.key;
    if (!e) {
      EXPECT_EQ(e.error().display(), "invalid admin key");
    }
    // Without this, an accepted key would leave the device enrolled, and the next key would be
    // judged against that enrolment.
    remove_team_files(team());
  }
  if (has_url_chars) {
    EXPECT_EQ(save_enrollment(team(), "Acme", url_safe).error().display(), "invalid admin key");
  }

  // Names are cut to 100 characters, not bytes.
  auto long_name = save_enrollment(team(), std::string(150, 'n'), key);
  EXPECT_EQ(long_name->organization, std::string(100, 'n'));
  remove_team_files(team());
  std::string korean;
  for (int i = 0; i < 120; ++i) korean += "\uD55C";
  auto cut = save_enrollment(team(), korean, key);
  // The syllable takes 3 bytes in UTF-8, so 100 characters are 300 bytes. A cut at 100 bytes would
  // split a character.
  EXPECT_EQ(cut->organization, korean.substr(0, 300));
}

TEST(TeamBase64, Rule) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  using B = std::vector<std::uint8_t>;
  // Padding may be missing or excessive, and blanks are dropped at the ends but not inside. Three
  // characters carry 18 bits for two bytes, and the 2 bits left over must be zero: E is 000100, so
  // TWE passes, while F is 000101, so TWF fails. A single character has too few bits for a byte.
  // Empty text is valid and gives no bytes, so refusing an empty key is up to save_enrollment.
  const Case cases[] = {
      {"TWFu", B{'M', 'a', 'n'}}, {"TWE=", B{'M', 'a'}},  {"TWE", B{'M', 'a'}},
      {"TWE===", B{'M', 'a'}},    {"  TQ==\n", B{'M'}},   {"", B{}},
      {"TW E=", std::nullopt},    {"T=WE", std::nullopt}, {"T", std::nullopt},
      {"TWF", std::nullopt},  // leftover bits
      {"TW-_", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace vhb::policy
