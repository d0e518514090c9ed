/*
 * Checks how Policy::merge combines a machine policy, passed first, with a team policy, and how a
 * fingerprint list is then applied. Block lists are joined, allow lists are intersected and the
 * lower size limit wins. An empty allow list means no restriction, so an intersection that comes
 * out empty has to be told apart from one by a marker entry.
 */
#include <gtest/gtest.h>

#include "policy/policy.hpp"

namespace vhb::policy {
namespace {

using protocol::Capability;
using List = std::vector<std::string>;

TEST(PolicyMerge, AllowListsIntersect) {
  struct Case {
    List machine, team, merged;
  };
  // Entries lose outer blanks and leading dots and go to lower case before they are compared, so "
  // .PDF " becomes pdf and a lone blank vanishes. Repeats in the machine list stay: pdf, docx, pdf
  // against pdf gives pdf twice.
  const Case cases[] = {
      {{"pdf", "DOCX"}, {".docx", "txt"}, {"docx"}},
      {{"pdf"}, {"txt"}, {"(none)"}},
      {{}, {" .PDF ", "..txt", " "}, {"pdf", "txt"}},
      {{"Txt"}, {}, {"txt"}},
      {{}, {}, {}},
      {{"pdf", "docx", "pdf"}, {"pdf"}, {"pdf", "pdf"}},
  };
  for (const auto& c : cases) {
    Policy m, t;
    m.allowed_extensions = c.machine;
    t.allowed_extensions = c.team;
    EXPECT_EQ(Policy::merge(m, t).allowed_extensions, c.merged);
  }
}

TEST(PolicyMerge, BlockedListsJoinSortedWithoutRepeats) {
  Policy m, t;
  m.blocked_extensions = {"EXE", "bat"};
  t.blocked_extensions = {".exe", "js"};
  EXPECT_EQ(Policy::merge(m, t).blocked_extensions, (List{"bat", "exe", "js"}));
}

TEST(PolicyMerge, FingerprintAllowLists) {
  struct Case {
    List machine, team, merged;
  };
  const Case cases[] = {
      {{"AAAA:1111"}, {"BBBB:2222"}, {"(none)"}},
      {{"AAAA:1111", "CCCC:3333"}, {"CCCC:3333", "AAAA:1111"}, {"AAAA:1111", "CCCC:3333"}},
      {{}, {"BBBB:2222"}, {"BBBB:2222"}},
      {{"aaaa:1111"}, {"AAAA:1111"}, {"(none)"}},  // exact text comparison
  };
  for (const auto& c : cases) {
    Policy m, t;
    m.allowed_fingerprints = c.machine;
    t.allowed_fingerprints = c.team;
    EXPECT_EQ(Policy::merge(m, t).allowed_fingerprints, c.merged);
  }
  // The marker equals no real fingerprint, so two disjoint lists refuse everyone; an empty list
  // here would admit everyone.
  Policy disjoint;
  disjoint.allowed_fingerprints = {"(none)"};
  EXPECT_FALSE(disjoint.allows_fingerprint("AAAA:1111"));
}

TEST(PolicyMerge, OtherMembers) {
  Policy m, t;
  m.disabled_capabilities = {Capability::Camera, Capability::Print};
  t.disabled_capabilities = {Capability::Print, Capability::Url, Capability::Url, Capability::Camera};
  m.clipboard_block = {"email", "card"};
  // New entries follow the machine's own in order, without sorting. Card and card stay apart
  // because case counts, and the second re:x is dropped.
  t.clipboard_block = {"card", "Card", "re:x", "re:x"};
  t.organization = "Team";
  t.lan_only = true;
  m.audit_required = true;
  const Policy merged = Policy::merge(m, t);
  EXPECT_EQ(merged.disabled_capabilities, (std::vector{Capability::Camera, Capability::Print, Capability::Url}));
  EXPECT_EQ(merged.clipboard_block, (List{"email", "card", "Card", "re:x"}));
  EXPECT_EQ(merged.organization, "Team");
  EXPECT_TRUE(merged.lan_only);
  EXPECT_TRUE(merged.audit_required);
  // The team's name is used only while the machine policy has none.
  m.organization = "Machine";
  EXPECT_EQ(Policy::merge(m, t).organization, "Machine");

  struct Size {
    std::optional<std::uint64_t> machine, team, merged;
  };
  // An unset limit means unlimited, so it yields to a number from either side.
  const Size sizes[] = {{std::nullopt, 10, 10},
                        {20, std::nullopt, 20},
                        {20, 10, 10},
                        {5, 10, 5},
                        {std::nullopt, std::nullopt, std::nullopt}};
  for (const auto& s : sizes) {
    Policy a, b;
    a.max_file_bytes = s.machine;
    b.max_file_bytes = s.team;
    EXPECT_EQ(Policy::merge(a, b).max_file_bytes, s.merged);
  }
}

TEST(PolicyFingerprint, AsciiCaseIsIgnoredNothingIsTrimmed) {
  Policy p;
  // Case is ignored here, at lookup, although merge compares the same lists as exact text.
  p.allowed_fingerprints = {"3F2A:09BC:DEAD:BEEF"};
  EXPECT_TRUE(p.allows_fingerprint("3f2a:09bc:dead:beef"));
  EXPECT_TRUE(p.allows_fingerprint("3F2A:09BC:DEAD:BEEF"));
  EXPECT_FALSE(p.allows_fingerprint("3F2A:09BC:DEAD:BEE"));
  p.allowed_fingerprints = {"3F2A:09BC:DEAD:BEEF "};
  EXPECT_FALSE(p.allows_fingerprint("3F2A:09BC:DEAD:BEEF"));
  EXPECT_TRUE(Policy{}.allows_fingerprint("anything"));
}

}  // namespace
}  // namespace vhb::policy
