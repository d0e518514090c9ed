/*
 * Pins down the formats the audit log rests on: the canonical text that is hashed, the stored
 * line, the month file names, the head record and the splitting of a file into lines. Entry tests
 * that hash or round-trip start from sample() and compare its text and hash with fixed
 * expectations, or send it through to_line and deserialize. The file tests call the helpers
 * directly, without an AuditLog.
 */
#include "audit/audit_entry.hpp"

#include <gtest/gtest.h>

#include "audit/audit_files.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "wire/constants.hpp"

namespace vhb::audit {
namespace {

// The detail mixes unsorted members, a non-ASCII apostrophe, quotes, a control character and
// several number forms. The hash is set last because it covers the fields set before it.
AuditEntry sample() {
  AuditEntry e;
  e.seq = 1;
  e.ts = 1'700'000'000'123;
  e.kind = "paired";
  e.detail = nlohmann::json::parse(
      R"({"name": "Kim\u2019s \"phone\"\u0001/", "b": [1, -2, 0.5, true, null], "a": {"z": 1, "y": {}}})");
  e.prev = std::string(wire::kAuditGenesis);
  e.hash = audit_entry_hash(e);
  return e;
}

TEST(AuditEntry, CanonicalTextAndItsHash) {
  const AuditEntry e = sample();
  const std::string text = audit_canonical_text(e);
  // The absent peer is written as null, the members of detail are sorted and lose their spaces,
  // U+2019 stays as UTF-8 while the control character stays escaped, and the hash is not part of
  // the text.
  EXPECT_EQ(text,
            "{\"seq\":1,\"ts\":1700000000123,\"kind\":\"paired\",\"peer\":null,"
            "\"detail\":{\"a\":{\"y\":{},\"z\":1},\"b\":[1,-2,0.5,true,null],"
            "\"name\":\"Kim\u2019s \\\"phone\\\"\\u0001/\"},\"prev\":\"" +
                std::string(wire::kAuditGenesis) + "\"}");
  // The hash is the plain BLAKE3 of that text, as b3sum computes it.
  const auto r = testing::run_process({"b3sum", "--no-names"}, text);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(e.hash + "\n", r.out);
  EXPECT_EQ(e.hash.size(), 64u);
}

TEST(AuditEntry, StoredLineLeavesOutAnAbsentPeerAndReadsBackTheSame) {
  AuditEntry e = sample();
  const std::string line = e.to_line();
  EXPECT_EQ(line.find("\"peer\""), std::string::npos);
  // These 50 characters run from kind straight into detail, with nothing between them for the
  // missing peer.
  EXPECT_EQ(line.substr(0, 50), "{\"seq\":1,\"ts\":1700000000123,\"kind\":\"paired\",\"detai");
  auto back = AuditEntry::deserialize(line);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, e);
  EXPECT_EQ(back->to_line(), line);
  EXPECT_EQ(audit_entry_hash(*back), e.hash);

  e.peer = "ABCDE-FGHJK-MNPQR-STVWX-YZ012-3";
  // The canonical text holds the peer, so a new peer needs a new hash.
  e.hash = audit_entry_hash(e);
  const std::string with_peer = e.to_line();
  EXPECT_NE(with_peer.find(R"("kind":"paired","peer":"ABCDE-FGHJK-MNPQR-STVWX-YZ012-3","detail")"), std::string::npos);
  EXPECT_EQ(*AuditEntry::deserialize(with_peer), e);
}

TEST(AuditEntry, DetailMemberOrderDoesNotChangeTheHash) {
  AuditEntry a = sample(), b = sample();
  a.detail = nlohmann::json::parse(R"({"x": 1, "y": 2})");
  b.detail = nlohmann::json::parse(R"({"y": 2, "x": 1})");
  // nlohmann::json sorts object members by key, so both details serialize as {"x":1,"y":2}.
  EXPECT_EQ(audit_entry_hash(a), audit_entry_hash(b));
  b.detail["y"] = 3;
  EXPECT_NE(audit_entry_hash(a), audit_entry_hash(b));
}

TEST(AuditEntry, Reading) {
  const std::string h(64, 'a');
  struct Case {
    std::string line;
    bool ok;
  };
  // After the minimal line, an unknown member is accepted; a missing prev, a negative or repeated
  // seq, text after the object, an empty line and a cut line are refused.
  const Case cases[] = {
      {R"({"seq":1,"ts":2,"kind":"k","prev":")" + h + R"(","hash":")" + h + R"("})", true},
      {R"({"seq":1,"ts":2,"kind":"k","prev":")" + h + R"(","hash":")" + h + R"(","more":[1]})", true},
      {R"({"seq":1,"ts":2,"kind":"k","hash":")" + h + R"("})", false},
      {R"({"seq":-1,"ts":2,"kind":"k","prev":"p","hash":"h"})", false},
      {R"({"seq":1,"seq":1,"ts":2,"kind":"k","prev":"p","hash":"h"})", false},
      {R"({"seq":1,"ts":2,"kind":"k","prev":"p","hash":"h"} x)", false},
      {"", false},
      {"{\"seq\":1,\"ts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(AuditEntry::deserialize(c.line)), c.ok) << c.line;
  auto no_detail = AuditEntry::deserialize(cases[0].line);
  EXPECT_TRUE(no_detail->detail.is_null());
  EXPECT_FALSE(no_detail->peer);
}

TEST(AuditFiles, MonthlyNames) {
  struct Case {
    std::uint64_t ts_ms;
    const char* name;
  };
  // The boundary pairs are one millisecond apart: 1743465599999 still belongs to March, the next
  // value to April.
  const Case cases[] = {
      {0, "1970-01.jsonl"},
      {1'743'465'599'999, "2025-03.jsonl"},  // 2025-03-31 23:59:59.999 UTC
      {1'743'465'600'000, "2025-04.jsonl"},
      {1'709'164'800'000, "2024-02.jsonl"},  // 2024-02-29 00:00 UTC
      {1'735'689'599'999, "2024-12.jsonl"},
      {1'735'689'600'000, "2025-01.jsonl"},
      {253'402'300'799'999, "9999-12.jsonl"},
  };
  for (const auto& c : cases) EXPECT_EQ(audit_file_name(c.ts_ms), c.name) << c.ts_ms;
}

TEST(AuditFiles, ListingKeepsJsonlFilesInNameOrder) {
  testing::TempDir dir;
  for (const char* name : {"2025-02.jsonl", "2024-12.jsonl", "2025-01.jsonl", ".jsonl", "x.JSONL", "a.jsonl.bak",
                           "head", "head.tmp", "enabled", "b.jsonlx"})
    testing::write_file(dir / name, "");
  const auto files = list_audit_files(dir.path());
  // Only names with something before a lower-case .jsonl ending count, which leaves three of the
  // ten.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].filename(), "2024-12.jsonl");
  EXPECT_EQ(files[2].filename(), "2025-02.jsonl");
  EXPECT_TRUE(list_audit_files(dir / "missing").empty());
}

TEST(AuditFiles, HeadRecordAndLines) {
  const std::string h(64, 'f');
  EXPECT_EQ(parse_head_record("12 " + h), (HeadRecord{12, h}));
  EXPECT_EQ(parse_head_record(" 12 " + h + "\n"), (HeadRecord{12, h}));
  EXPECT_FALSE(parse_head_record("12"));
  EXPECT_FALSE(parse_head_record("x " + h));
  EXPECT_FALSE(parse_head_record("12 " + std::string(64, 'F')));
  EXPECT_EQ(format_head_record({3, h}), "3 " + h);

  const LogLines l = split_log_lines("a\r\n\nb\nc");
  EXPECT_EQ(l.lines, (std::vector<std::string_view>{"a", "", "b", "c"}));
  EXPECT_TRUE(l.last_unterminated);
  // 0xFF is not valid UTF-8: splitting stops there and the c after it is not returned.
  const LogLines bad = split_log_lines("a\n\xFF\nc\n");
  EXPECT_EQ(bad.lines, (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(bad.stopped);
  EXPECT_FALSE(split_log_lines("a\n").last_unterminated);
}

}  // namespace
}  // namespace vhb::audit
