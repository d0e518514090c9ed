/*
 * Pins down how policy records are read from JSON, written back and applied to file names. A
 * record can come from a parsed tree through from_value or straight from text through
 * from_json_text, and both must accept the same forms and refuse with the same words. Policy
 * fields may be absent and then take defaults, whereas Enrollment and SignedPolicy need all of
 * theirs. The last tests cover the field numbers and the extension rules of check_file_name.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "policy/policy.hpp"

namespace vhb::policy {
namespace {

using protocol::Capability;

// The names stand in variant order, counted from 0, which is why the number 16 reads as
// lock_screen and 17 is refused. A new capability changes this text and the upper bound in the
// refusal for 17.
const std::string kAllCapabilities =
    "one of `file_transfer`, `clipboard`, `url`, `continue`, `my_drop`, `print`, `notification`, `remote_input`, "
    "`camera`, `file_browser`, `cert_move`, `photo_backup`, `find_device`, `folder_sync`, `search`, `snippets`, "
    "`lock_screen`";

// The value reader and the text reader refuse with the same words; the text
// reader adds where it stopped.
TEST(PolicyReader, ValueRefusals) {
  struct Case {
    const char* json;
    std::string error;
  };
  // A negative number has the right type but a wrong value, while 1.5 and "1" have the wrong type,
  // and the wording follows that split. One bad list entry refuses the whole record, even after a
  // good one such as camera. An array is taken as the fields in their numbered order: the last
  // case fills all nine correctly and fails only because of its tenth element.
  const Case cases[] = {
      {R"({"lan_only": null})", "invalid type: null, expected a boolean"},
      {R"({"audit_required": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"organization": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"max_file_bytes": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"max_file_bytes": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"max_file_bytes": "1"})", "invalid type: string \"1\", expected u64"},
      {R"({"disabled_capabilities": ["camera", "webcam"]})", "unknown variant `webcam`, expected " + kAllCapabilities},
      {R"({"disabled_capabilities": ["camera", "Camera"]})", "unknown variant `Camera`, expected " + kAllCapabilities},
      {R"({"disabled_capabilities": "camera"})", "invalid type: string \"camera\", expected a sequence"},
      {R"({"disabled_capabilities": [true]})", "invalid type: boolean `true`, expected string or map"},
      {R"({"disabled_capabilities": [17]})", "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {R"({"disabled_capabilities": [{"print": {}}]})", "invalid type: map, expected unit"},
      {R"({"disabled_capabilities": [{"print": null, "url": null}]})",
       "invalid value: map, expected map with a single key"},
      {R"({"blocked_extensions": null})", "invalid type: null, expected a sequence"},
      {R"({"clipboard_block": ["email", 3]})", "invalid type: integer `3`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct Policy"},
      {R"(3)", "invalid type: integer `3`, expected struct Policy"},
      {R"([null, [], null, [], [], [], false, false, [], 1])", "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = Policy::from_value(nlohmann::json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().display(), c.error) << c.json;
    // deserialize has to refuse exactly as from_value does, so a caller may use either without a
    // change in messages.
    EXPECT_EQ(Policy::deserialize(nlohmann::json::parse(c.json)).error().display(), c.error);
  }
}

TEST(PolicyReader, TextRefusalsCarryTheirPosition) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Lines and columns count from 1. For a bad value the column is its last character: null fills
  // columns 14 to 17, so 17 is reported. A repeated key is reported at its closing quote, and
  // trailing text at its first character. Only the text reader can see the repeat, because a
  // parsed tree holds one value per key.
  const Case cases[] = {
      {"{\"lan_only\": true, \"lan_only\": false}", "duplicate field `lan_only` at line 1 column 29"},
      {"{\"lan_only\": null}", "invalid type: null, expected a boolean at line 1 column 17"},
      {"{\n  \"max_file_bytes\": -1\n}", "invalid value: integer `-1`, expected u64 at line 2 column 22"},
      {"{} {}", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = Policy::from_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
  // Nesting beyond 128 levels is refused where the record reads; skipped values do not count.
  EXPECT_TRUE(Policy::from_json_text("{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}"));
  EXPECT_FALSE(Policy::from_json_text(std::string(200, '[') + std::string(200, ']')));
}

TEST(PolicyReader, AcceptedForms) {
  struct Case {
    const char* json;
    Policy expected;
  };
  Policy audit_only;
  audit_only.audit_required = true;
  Policy search_off;
  search_off.disabled_capabilities = {Capability::Search};
  Policy org_print;
  org_print.organization = "Org";
  org_print.disabled_capabilities = {Capability::Print};
  Policy zero;
  zero.max_file_bytes = 0;
  Policy big;
  big.max_file_bytes = UINT64_MAX;
  Policy names;
  // Clipboard entries are not checked against known names while reading, and repeats are kept as
  // they came.
  names.clipboard_block = {"email", "anything", "email"};
  Policy camera;
  // Expected from three spellings in one list: a plain name, a map with a null value, and the
  // number 16 for the last variant.
  camera.disabled_capabilities = {Capability::Camera, Capability::Print, Capability::LockScreen};
  // A null for an optional field equals leaving it out, and unknown members are skipped at
  // whatever depth. An array may stop early, and the fields it does not reach keep their defaults:
  // [null, ["search"]] sets only the second field. A limit of 0 is a real limit, distinct from no
  // limit, and the largest 64-bit value must survive without rounding.
  const Case cases[] = {
      {"{}", Policy{}},
      {R"({"organization": null, "max_file_bytes": null})", Policy{}},
      {R"({"unknown": {"deep": [1, {"x": null}]}, "audit_required": true})", audit_only},
      {R"([null, ["search"]])", search_off},
      {R"(["Org", ["print"]])", org_print},
      {R"({"max_file_bytes": 0})", zero},
      {R"({"max_file_bytes": 18446744073709551615})", big},
      {R"({"clipboard_block": ["email", "anything", "email"]})", names},
      // A parsed tree also names capabilities by number or as {"name": null}.
      {R"({"disabled_capabilities": ["camera", {"print": null}, 16]})", camera},
  };
  for (const auto& c : cases) {
    auto v = Policy::from_value(nlohmann::json::parse(c.json));
    ASSERT_TRUE(v) << c.json << ": " << v.error().display();
    EXPECT_EQ(*v, c.expected) << c.json;
  }
  // The text reader gives the same records (numbers are for parsed trees only).
  for (std::size_t i = 0; i + 1 < std::size(cases); ++i) {
    // The loop bound drops the last case, the one with a capability number. Cases meant for both
    // readers therefore have to stand before it.
    auto t = Policy::from_json_text(cases[i].json);
    ASSERT_TRUE(t) << cases[i].json << ": " << t.error().display();
    EXPECT_EQ(*t, cases[i].expected);
  }
}

TEST(PolicyReader, EnrollmentAndSignedPolicyNeedEveryField) {
  struct Case {
    const char* json;
    std::string error;
  };
  // When several fields are absent the first in declaration order is named: with only enrolled_at
  // given, the message is about organization, not admin_key. Unlike a Policy array, a short array
  // is refused here, since these fields have no defaults to fall back on.
  const Case cases[] = {
      {R"({"organization": "o", "admin_key": "k"})", "missing field `enrolled_at`"},
      {R"({"enrolled_at": 1})", "missing field `organization`"},
      {R"(["o", "k"])", "invalid length 2, expected struct Enrollment with 3 elements"},
      {R"(["o", "k", 1, 2])", "invalid length 4, expected fewer elements in array"},
      {R"({"organization": "o", "admin_key": "k", "enrolled_at": 1.5})",
       "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) {
    auto r = Enrollment::from_value(nlohmann::json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().display(), c.error);
  }
  auto e = Enrollment::from_json_text(R"(["Org", "key", 7])");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (Enrollment{"Org", "key", 7}));
  auto s = SignedPolicy::from_value(
      nlohmann::json::parse(R"({"organization": "o", "policy": {}, "issued_at": 1, "admin_key": "k"})"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "missing field `signature`");
  auto short_array = SignedPolicy::from_value(nlohmann::json::parse(R"(["o", {}, 1])"));
  EXPECT_EQ(short_array.error().display(), "invalid length 3, expected struct SignedPolicy with 5 elements");
}

TEST(PolicyWriter, ValuesHaveAllKeysInByteOrder) {
  // Empty lists and false flags are written out and an unset optional becomes null, so the key set
  // never varies. The sorted order comes from nlohmann::json objects; text made by codec::to_json
  // keeps declaration order instead, and that is the order the team signature covers.
  EXPECT_EQ(Policy{}.serialize().dump(),
            R"({"allowed_extensions":[],"allowed_fingerprints":[],"audit_required":false,"blocked_extensions":[],)"
            R"("clipboard_block":[],"disabled_capabilities":[],"lan_only":false,"max_file_bytes":null,)"
            R"("organization":null})");
  Policy p;
  p.organization = "Org";
  p.max_file_bytes = 10;
  p.disabled_capabilities = {Capability::RemoteInput};
  const auto v = p.serialize();
  EXPECT_EQ(v["organization"], "Org");
  EXPECT_EQ(v["max_file_bytes"], 10);
  EXPECT_EQ(v["disabled_capabilities"], nlohmann::json::array({"remote_input"}));
  EXPECT_EQ(*Policy::from_value(v), p);
  EXPECT_EQ((Enrollment{"Org", "a2V5", 5}).serialize().dump(),
            R"({"admin_key":"a2V5","enrolled_at":5,"organization":"Org"})");
}

TEST(PolicyFields, KeysGiveTheirNumbers) {
  const char* keys[] = {"organization",       "disabled_capabilities", "max_file_bytes",
                        "blocked_extensions", "allowed_extensions",    "clipboard_block",
                        "lan_only",           "audit_required",        "allowed_fingerprints"};
  // Both lookups must give a key's position in this array, which is also its place in the array
  // form of a policy.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(Policy::field_index(keys[i]), i);
    const std::string k = keys[i];
    EXPECT_EQ(Policy::field_index_bytes({reinterpret_cast<const std::uint8_t*>(k.data()), k.size()}), i);
  }
  // 9 is one past the last field and stands for an unknown key. Keys match by exact case, so
  // Lan_only is unknown.
  EXPECT_EQ(Policy::field_index("Lan_only"), 9u);
  EXPECT_EQ(Policy::field_index(""), 9u);
}

TEST(PolicyFileName, ExtensionRules) {
  Policy block;
  block.blocked_extensions = {"exe"};
  Policy allow;
  allow.allowed_extensions = {"pdf", "docx"};
  Policy raw;
  raw.allowed_extensions = {"PDF"};
  struct Case {
    const Policy* policy;
    std::string name;
    std::optional<std::string> refusal;
  };
  // Trailing dots and blanks are dropped before the extension is taken, so "setup.exe. " still
  // counts as exe, while the message quotes the name as given. Only the part after the last dot
  // counts: a.tar.gz is a gz file. A name without an extension passes a block list but fails an
  // allow list. List entries are used as stored, so the raw entry PDF does not match report.pdf.
  const Case cases[] = {
      {&block, "Setup.EXE", "Setup.EXE: .exe files are blocked by your organisation"},
      {&block, "setup.exe. ", "setup.exe. : .exe files are blocked by your organisation"},
      {&block, "a.tar.gz", std::nullopt},
      {&block, "notes", std::nullopt},
      {&allow, "notes", "notes: only pdf, docx files are allowed"},
      {&allow, "report.pdf", std::nullopt},
      {&allow, "REPORT.PDF..", std::nullopt},
      {&allow, "a.tar.gz", "a.tar.gz: only pdf, docx files are allowed"},
      {&allow, ".env", ".env: only pdf, docx files are allowed"},
      {&raw, "report.pdf", "report.pdf: only PDF files are allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.policy->check_file_name(c.name), c.refusal) << c.name;
  Policy env;
  env.blocked_extensions = {"env"};
  EXPECT_EQ(env.check_file_name(".env"), ".env: .env files are blocked by your organisation");
  EXPECT_EQ(Policy{}.check_file_name("anything.exe"), std::nullopt);
  // Merging, even with an empty policy, is what normalises the lists: PDF becomes pdf and the name
  // refused above now passes. A policy used without a merge keeps its raw entries.
  const Policy combined = Policy::merge(raw, Policy{});
  EXPECT_EQ(combined.check_file_name("report.pdf"), std::nullopt);
}

}  // namespace
}  // namespace vhb::policy
