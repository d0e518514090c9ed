/*
 * Pins the wire form of manifests and sync plans, and the rules that make and check a plan.
 * Encodings are compared with worked bytes and with Python's cbor2, then decoded again through
 * session::decode_payload. For the plan itself, compute_sync_plan takes the manifests of sides a
 * and b and the base both last agreed on, and validate_plan judges the result from side a's
 * manifest and the base alone. A last test applies random plans to copies of both sides and
 * expects them to meet in the plan's final state.
 */
#include <gtest/gtest.h>

#include <random>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "session/payloads.hpp"
#include "sync/sync_plan.hpp"
#include "testing/process.hpp"

namespace vhb::sync {
namespace {

// Exactly 32 characters, the length accept_manifest wants of a hash: ManifestRefusals has 31 and
// 33 refused.
std::string h(char c) { return std::string(32, c); }
// Size is 1 and mtime defaults to 1, so entries made from two letters differ in hash alone unless
// a test passes a time.
SyncEntry e(char c, std::uint64_t mtime = 1) { return SyncEntry{1, mtime, h(c)}; }

TEST(SyncMessagesTest, WorkedEncodings) {
  // The 32-character hash needs the two-byte header 78 20, because CBOR keeps text lengths only up
  // to 23 in the first byte. The mtime takes 1a and four bytes, while the size 5 is the single
  // byte 05.
  SyncManifestMessage m{"docs", {{"a.txt", {5, 1'700'000'000, "00112233445566778899aabbccddeeff"}}}};
  const auto bytes = codec::to_cbor(m);
  EXPECT_EQ(bytes.size(), 85u);
  EXPECT_EQ(codec::lower_hex(bytes),
            "a266666f6c64657264646f637367656e7472696573a165612e747874a36473697a6505656d74696d651a6553f1006468617368782"
            "0" +
                codec::lower_hex(codec::as_bytes("00112233445566778899aabbccddeeff")));
  // A default plan still writes its six fields: a6 opens the map, the five lists are 80 and
  // final_state is a0.
  EXPECT_EQ(codec::lower_hex(codec::to_cbor(SyncPlan{})),
            "a666615f73656e648066625f73656e648068615f64656c6574658068625f64656c6574658069636f6e666c69637473806b66696e"
            "616c5f7374617465a0");
}

// cbor2 writes our bytes for the same values, reads ours back, and we read its reordered and extended maps.
TEST(SyncMessagesTest, AnIndependentEncoderAgreesBothWays) {
  // cbor2 writes dict keys in insertion order, so the script lists them as our encoder must emit
  // them, by byte value: Z (0x5A), a/b.txt (0x61), then é (0xC3). The size 1 << 40 forces an
  // eight-byte integer.
  SyncManifestMessage m{"Fotos",
                        {{"a/b.txt", {5, 7, h('a')}}, {"\xc3\xa9", {0, 0, h('b')}}, {"Z", {1ull << 40, 1, h('c')}}}};
  SyncPlan plan{{"a"}, {"b", "c"}, {}, {"d"}, {"c"}, {{"a", e('1')}, {"b", e('2')}, {"c", e('3')}}};
  const std::string script =
      "import sys, cbor2\n"
      "h = lambda c: c * 32\n"
      "m = {'folder': 'Fotos', 'entries': {'Z': {'size': 1 << 40, 'mtime': 1, 'hash': h('c')}, 'a/b.txt': {'size': 5, "
      "'mtime': 7, 'hash': h('a')}, '\\u00e9': {'size': 0, 'mtime': 0, 'hash': h('b')}}}\n"
      "e = lambda c: {'size': 1, 'mtime': 1, 'hash': h(c)}\n"
      "p = {'a_send': ['a'], 'b_send': ['b', 'c'], 'a_delete': [], 'b_delete': ['d'], 'conflicts': ['c'], "
      "'final_state': {'a': e('1'), 'b': e('2'), 'c': e('3')}}\n"
      "ours = [bytes.fromhex(l.strip()) for l in sys.stdin]\n"
      "print(cbor2.dumps(m).hex(), cbor2.loads(ours[0]) == m)\n"
      "print(cbor2.dumps(p).hex(), cbor2.loads(ours[1]) == p)\n"
      "m2 = {'x': [1], 'entries': {k: dict(reversed(list(v.items())), extra=None) for k, v in m['entries'].items()}, "
      "'folder': 'Fotos'}\n"
      "print(cbor2.dumps(m2).hex())\n"
      "p2 = dict(reversed(list(p.items())))\n"
      "p2['more'] = {'k': b'v'}\n"
      "print(cbor2.dumps(p2).hex())\n";
  // The order matters: the script compares ours[0] with the manifest and ours[1] with the plan.
  const std::string input = codec::lower_hex(codec::to_cbor(m)) + "\n" + codec::lower_hex(codec::to_cbor(plan)) + "\n";
  const auto r = testing::run_process({testing::kSystemPython, "-c", script}, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], codec::lower_hex(codec::to_cbor(m)) + " True");
  EXPECT_EQ(lines[1], codec::lower_hex(codec::to_cbor(plan)) + " True");
  // Two hex digits make one byte; an odd last digit would be dropped, and std::stoi throws if a
  // pair does not start with a hex digit.
  const auto from_hex = [](const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  // Here entries come before folder, the fields of an entry are reversed, and unknown keys sit at
  // both levels (x with a list, extra with null). Equality shows that the decoder goes by key, not
  // position, and skips values it does not know.
  auto m2 = session::decode_payload<SyncManifestMessage>(from_hex(lines[2]));
  ASSERT_TRUE(m2) << m2.error().display();
  EXPECT_EQ(*m2, m);
  auto p2 = session::decode_payload<SyncPlan>(from_hex(lines[3]));
  ASSERT_TRUE(p2) << p2.error().display();
  EXPECT_EQ(*p2, plan);
}

TEST(SyncMessagesTest, RefusedPayloads) {
  // The bytes are written by hand because our encoder cannot produce these forms. In the third
  // case 0x41 starts a one-byte byte string where 0x61 would start text; in the fourth 0x20 is
  // CBOR for -1.
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      // {"folder": "d", "folder": "e", "entries": {}}
      {{0xA3, 0x66, 'f', 'o',  'l', 'd',  'e', 'r', 0x61, 'd', 0x66, 'f', 'o', 'l',
        'd',  'e',  'r', 0x61, 'e', 0x67, 'e', 'n', 't',  'r', 'i',  'e', 's', 0xA0},
       "protocol: decode: duplicate field `folder`"},
      {{0xA1, 0x66, 'f', 'o', 'l', 'd', 'e', 'r', 0x61, 'd'}, "protocol: decode: missing field `entries`"},
      // an entry whose hash is a byte string
      {{0xA2, 0x66, 'f', 'o', 'l',  'd',  'e',  'r',  0x61, 'd', 0x67, 'e', 'n',  't',
        'r',  'i',  'e', 's', 0xA1, 0x61, 'a',  0xA3, 0x64, 's', 'i',  'z', 'e',  0x01,
        0x65, 'm',  't', 'i', 'm',  'e',  0x01, 0x64, 'h',  'a', 's',  'h', 0x41, 'x'},
       "protocol: decode: invalid type: byte array, expected string"},
      // a negative size
      {{0xA2, 0x66, 'f', 'o', 'l',  'd',  'e',  'r',  0x61, 'd', 0x67, 'e', 'n', 't',
        'r',  'i',  'e', 's', 0xA1, 0x61, 'a',  0xA3, 0x64, 's', 'i',  'z', 'e', 0x20,
        0x65, 'm',  't', 'i', 'm',  'e',  0x01, 0x64, 'h',  'a', 's',  'h', 0x60},
       "protocol: decode: unexpected negative integer"},
  };
  for (const auto& c : cases) {
    auto read = session::decode_payload<SyncManifestMessage>(c.bytes);
    // Must be an ASSERT: the next line reads error(), which a successful decode does not have.
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error().display(), c.error);
  }
}

// Rows place one path, p, by comparing hashes with each other and with the base. Row 1 has
// different sizes and times but the same hash, so nothing moves and a's entry is recorded. When
// both sides changed, the later mtime wins: y at 1 against z at 2 gives b_send and z, with the
// path listed as a conflict. On a tie a wins.
TEST(SyncPlanTest, EveryRowOfTheTable) {
  const struct {
    const char* row;
    std::optional<SyncEntry> a, b, base;
    const char* list;  // where the path goes: "", a_send, b_send, a_delete, b_delete
    std::optional<SyncEntry> final_entry;
    bool conflict;
  } cases[] = {
      {"1 equal", SyncEntry{1, 5, h('x')}, SyncEntry{2, 9, h('x')}, std::nullopt, "", SyncEntry{1, 5, h('x')}, false},
      {"2 only base", std::nullopt, std::nullopt, e('x'), "", std::nullopt, false},
      {"3 b deleted", e('x'), std::nullopt, e('x'), "a_delete", std::nullopt, false},
      {"4 b changed", e('x'), e('y'), e('x'), "b_send", e('y'), false},
      {"5 new on b", std::nullopt, e('y'), std::nullopt, "b_send", e('y'), false},
      {"6 a changed", e('y'), e('x'), e('x'), "a_send", e('y'), false},
      {"7 a deleted", std::nullopt, e('x'), e('x'), "b_delete", std::nullopt, false},
      {"8 new on a", e('y'), std::nullopt, std::nullopt, "a_send", e('y'), false},
      {"9 a changed, b deleted", e('y'), std::nullopt, e('x'), "a_send", e('y'), false},
      {"10 a deleted, b changed", std::nullopt, e('y'), e('x'), "b_send", e('y'), false},
      {"11 b later", e('y', 1), e('z', 2), e('x'), "b_send", e('z', 2), true},
      {"11 a later", e('y', 3), e('z', 2), e('x'), "a_send", e('y', 3), true},
      {"11 tie, new on both", e('y', 2), e('z', 2), std::nullopt, "a_send", e('y', 2), true},
  };
  for (const auto& c : cases) {
    Manifest a, b, base;
    if (c.a) a["p"] = *c.a;
    if (c.b) b["p"] = *c.b;
    if (c.base) base["p"] = *c.base;
    const SyncPlan plan = compute_sync_plan(a, b, base);
    const std::vector<std::string> one{"p"}, none{};
    const std::string list = c.list;
    // The four lists are compared in every row, so a path that also lands in a second list fails.
    EXPECT_EQ(plan.a_send, list == "a_send" ? one : none) << c.row;
    EXPECT_EQ(plan.b_send, list == "b_send" ? one : none) << c.row;
    EXPECT_EQ(plan.a_delete, list == "a_delete" ? one : none) << c.row;
    EXPECT_EQ(plan.b_delete, list == "b_delete" ? one : none) << c.row;
    EXPECT_EQ(plan.conflicts, c.conflict ? one : none) << c.row;
    const Manifest expected_final = c.final_entry ? Manifest{{"p", *c.final_entry}} : Manifest{};
    EXPECT_EQ(plan.final_state, expected_final) << c.row;
    // validate_plan returns the reason for a refusal, so an empty optional means the plan is
    // accepted.
    EXPECT_FALSE(validate_plan(plan, a, base)) << c.row;
  }
  EXPECT_EQ(compute_sync_plan({}, {}, {}), SyncPlan{});
}

TEST(SyncPlanTest, ManifestRefusals) {
  Manifest full;
  for (int i = 0; i < 50'000; ++i) full[std::to_string(i)] = e('a');
  // Exactly 50,000 files still pass; the entry added next makes 50,001.
  EXPECT_FALSE(accept_manifest(full));
  full["x"] = e('a');
  EXPECT_EQ(accept_manifest(full), "too many files");
  // The size limit is inclusive: 17,179,869,184 bytes (2^34) pass and one more does not. Names
  // differing only in case are refused even when their hashes agree, as with Report.doc. In the A,
  // a, z/con case the forbidden name is reported although the case pair sorts before it.
  const struct {
    Manifest m;
    std::optional<std::string> error;
  } cases[] = {
      {{{"big", {17'179'869'184, 0, h('a')}}}, std::nullopt},
      {{{"big", {17'179'869'185, 0, h('a')}}}, "cannot sync big (invalid entry)"},
      {{{"short", {1, 0, std::string(31, 'a')}}}, "cannot sync short (invalid entry)"},
      {{{"long", {1, 0, std::string(33, 'a')}}}, "cannot sync long (invalid entry)"},
      {{{"Notes.txt", e('a')}, {"notes.txt", e('b')}},
       "cannot sync Notes.txt / notes.txt (differ only in upper/lower case)"},
      {{{"Report.doc", e('a')}, {"report.doc", e('a')}},
       "cannot sync Report.doc / report.doc (differ only in upper/lower case)"},
      {{{"A", e('a')}, {"a", e('a')}, {"z/con", e('a')}}, "cannot sync z/con (name not allowed on this device)"},
      {{{"ok/x?", e('a')}}, "cannot sync ok/x? (name not allowed on this device)"},
  };
  for (const auto& c : cases) EXPECT_EQ(accept_manifest(c.m), c.error);
}

TEST(SyncPlanTest, PlanRefusals) {
  const Manifest sent{{"a", e('a')}, {"d", e('d')}};
  const Manifest base{{"d", e('d')}, {"gone", e('g')}};
  // The smallest useful plan: a sends its file a and deletes d, which is in the base, so only a is
  // left in the final state.
  SyncPlan good;
  good.a_send = {"a"};
  good.a_delete = {"d"};
  good.final_state = {{"a", e('a')}};
  ASSERT_FALSE(validate_plan(good, sent, base));
  // Two accepted manifests with no path in common can reach 100,000 entries together; this is one
  // beyond that.
  Manifest huge;
  for (int i = 0; i < 100'001; ++i) huge[std::to_string(i)] = e('a');
  const struct {
    const char* name;
    std::function<void(SyncPlan&)> change;
    std::string error;
  } cases[] = {
      {"huge", [&](SyncPlan& p) { p.final_state = huge; }, "invalid final state"},
      {"bad name", [](SyncPlan& p) { p.final_state["x/aux"] = e('a'); },
       "cannot sync x/aux (name not allowed on this device)"},
      {"bad entry",
       [](SyncPlan& p) {
         p.final_state["b"] = SyncEntry{1, 1, "x"};
       },
       "cannot sync b (invalid entry)"},
      {"case",
       [](SyncPlan& p) {
         p.final_state["A.txt"] = e('a');
         p.final_state["a.txt"] = e('a');
       },
       "cannot sync A.txt / a.txt (differ only in upper/lower case)"},
      {"unsafe", [](SyncPlan& p) { p.b_send.push_back("../x"); }, "unsafe path ../x"},
      {"unknown conflict", [](SyncPlan& p) { p.conflicts.push_back("nowhere"); }, "nowhere is in neither manifest"},
      {"b_send outside final", [](SyncPlan& p) { p.b_send.push_back("d"); }, "inconsistent plan"},
      {"a_send not sent", [](SyncPlan& p) { p.a_send.push_back("gone"); }, "inconsistent plan"},
      {"a_delete kept", [](SyncPlan& p) { p.final_state["d"] = e('d'); }, "inconsistent plan"},
      {"b_delete not in base", [](SyncPlan& p) { p.b_delete.push_back("a"); }, "inconsistent plan"},
  };
  for (const auto& c : cases) {
    // A fresh copy per case, so that one change cannot cause the error expected of the next.
    SyncPlan plan = good;
    c.change(plan);
    EXPECT_EQ(validate_plan(plan, sent, base), c.error) << c.name;
  }
  // Paths of each side that differ in case only are two paths to the plan, and side a refuses the result.
  const SyncPlan mixed = compute_sync_plan({{"Notes.txt", e('a')}}, {{"notes.txt", e('b')}}, {});
  // Neither path exists under the same spelling on the other side or in the base, so both count as
  // new files, and the final state holds the two spellings that validate_plan then refuses.
  EXPECT_EQ(mixed.a_send, std::vector<std::string>{"Notes.txt"});
  EXPECT_EQ(mixed.b_send, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(validate_plan(mixed, {{"Notes.txt", e('a')}}, {}),
            "cannot sync Notes.txt / notes.txt (differ only in upper/lower case)");
}

// For random base, A and B, the plan passes side a's check and, carried out
// on both copies, leaves both with exactly the final state.
TEST(SyncPlanTest, PlansCarriedOutConverge) {
  // The fixed seed and the plain remainder repeat the same 300 rounds on any standard library; the
  // standard distributions may differ between them.
  std::mt19937 rng(20261216);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 300; ++round) {
    Manifest a, b, base;
    for (int i = 0; i < 30; ++i) {
      const std::string path = "f" + std::to_string(i);
      // Three values per field give just 27 entries, so equal hashes and tied times come up often.
      // Braces evaluate the picks from left to right, which keeps the sequence fixed.
      const auto entry = [&] {
        return SyncEntry{static_cast<std::uint64_t>(pick(3)), static_cast<std::uint64_t>(pick(3)),
                         h(static_cast<char>('a' + pick(3)))};
      };
      if (pick(2)) base[path] = entry();
      // Each side keeps the base entry, changes it, drops it or has its own.
      for (Manifest* side : {&a, &b}) {
        // 2 and 3 leave the path out, as does 0 when the base lacks it, so a side holds a given
        // path in about 3 of 8 draws.
        const int what = pick(4);
        if (what == 0 && base.count(path)) (*side)[path] = base[path];
        if (what == 1) (*side)[path] = entry();
      }
    }
    const SyncPlan plan = compute_sync_plan(a, b, base);
    ASSERT_FALSE(validate_plan(plan, a, base)) << round;
    // Changes go to copies while entries are read from the untouched a and b; at() throws if the
    // plan sends a path its sender does not have.
    Manifest on_a = a, on_b = b;
    for (const auto& p : plan.a_send) on_b[p] = a.at(p);
    for (const auto& p : plan.b_send) on_a[p] = b.at(p);
    for (const auto& p : plan.a_delete) on_a.erase(p);
    for (const auto& p : plan.b_delete) on_b.erase(p);
    // Only hashes can be compared. Where both sides already have the same content nothing is sent,
    // so b keeps its own size and mtime while the final state records a's.
    const auto hashes = [](const Manifest& m) {
      std::map<std::string, std::string> out;
      for (const auto& [p, entry] : m) out[p] = entry.hash;
      return out;
    };
    EXPECT_EQ(hashes(on_a), hashes(plan.final_state)) << round;
    EXPECT_EQ(hashes(on_b), hashes(plan.final_state)) << round;
  }
}

}  // namespace
}  // namespace vhb::sync
