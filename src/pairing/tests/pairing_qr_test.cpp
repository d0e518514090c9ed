// The QR code of a pairing link: level M, the smallest version that holds the
// shortest segmentation, the mask of lowest penalty, the one-line SVG, and a
// real reader (rsvg-convert, then zbarimg) giving back the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "pairing/pairing_qr.hpp"
#include "pairing/qr_mask.hpp"
#include "pairing/qr_segments.hpp"
#include "pairing/qr_symbol.hpp"
#include "pairing/tests/pairing_test_support.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::pairing {
namespace {

using transport::PeerEndpoint;

// The standard's tables for level M: data codewords, and the bytes a
// byte-mode segment of each version holds.
constexpr std::array<int, 40> kDataCodewords = {
    16,  28,  44,  64,  86,   108,  124,  154,  182,  216,  254,  290,  334,  365,  415,  453,  507,  563,  627,  669,
    714, 782, 860, 914, 1000, 1062, 1128, 1193, 1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};
// Follows from the table above: codewords * 8, less 4 mode bits and the count field, divided by 8.
// Version 1 has 128 - 4 - 8 = 116 bits, so 14 bytes; version 10 has 1728 - 4 - 16 = 1708, so 213.
constexpr std::array<int, 40> kByteCapacity = {
    14,  26,  42,  62,  84,  106,  122,  152,  180,  213,  251,  287,  331,  362,  412,  450,  504,  560,  624,  666,
    711, 779, 857, 911, 997, 1059, 1125, 1190, 1264, 1370, 1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};

// An independent shortest segmentation: best[j] is the fewest bits for the
// first j characters, over every last segment text[i..j) and its mode.
std::size_t reference_shortest_bits(std::string_view text, int version) {
  // The width of the character count field changes at versions 10 and 27, so the cost of a segment
  // depends on the version.
  const int range = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  // Rows are the modes 0 numeric, 1 alphanumeric and 2 byte; columns are the three version ranges.
  constexpr int kCount[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
  // Digits fit each mode, and the alphanumeric set adds capitals, space and eight signs.
  // Lower-case letters fit byte mode only.
  const auto fits = [](int mode, char c) {
    if (mode == 2) return true;
    if (c >= '0' && c <= '9') return true;
    return mode == 1 && ((c >= 'A' && c <= 'Z') || std::string_view(" $%*+-./:").find(c) != std::string_view::npos);
  };
  const auto data_bits = [](int mode, std::size_t k) -> std::size_t {
    // Three digits take 10 bits, and one or two left over take 4 or 7. Five digits are 10 + 7 = 17
    // bits.
    if (mode == 0) return k / 3 * 10 + (k % 3 == 1 ? 4 : k % 3 == 2 ? 7 : 0);
    if (mode == 1) return k / 2 * 11 + k % 2 * 6;
    return 8 * k;
  };
  // Half the maximum, so that adding segment costs to an unreached entry cannot wrap around.
  constexpr std::size_t kInf = std::numeric_limits<std::size_t>::max() / 2;
  std::vector<std::size_t> best(text.size() + 1, kInf);
  best[0] = 0;
  std::size_t byte_base = kInf;  // min over i of best[i] - 8 i (a byte segment may start anywhere)
  for (std::size_t j = 1; j <= text.size(); ++j) {
    // best[i] - 8 i can be negative, which an unsigned type cannot hold, so the minimum is kept
    // with kInf added and the next line takes it off again. For j = 1 in version 1 this yields 0 +
    // 8 + 4 + 8 = 20 bits, one byte with its header. Keeping this running minimum spares a scan
    // over all starts for byte mode.
    byte_base = std::min(byte_base, best[j - 1] + kInf - 8 * (j - 1));
    best[j] = byte_base - kInf + 8 * j + 4 + kCount[2][range];
    for (int mode = 0; mode < 2; ++mode) {
      // i counts from 1, so the segment is text[i-1..j) with j - i + 1 characters. The walk back
      // stops at the first character outside the mode, because a longer segment would contain it
      // as well.
      for (std::size_t i = j; i > 0 && fits(mode, text[i - 1]); --i)
        best[j] = std::min(best[j], best[i - 1] + 4 + kCount[mode][range] + data_bits(mode, j - i + 1));
    }
  }
  return best[text.size()];
}

// The bits are worked out anew for each version since the header size varies. Returns 0 when not
// even version 40 holds the text.
int reference_version(std::string_view text) {
  for (int v = 1; v <= 40; ++v)
    if (reference_shortest_bits(text, v) <= static_cast<std::size_t>(kDataCodewords[v - 1]) * 8) return v;
  return 0;
}

// The penalty score written straight from the rules, line by line over the
// symbol with light modules around it.
int reference_penalty(const QrMatrix& m) {
  const int n = m.size;
  int score = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int a = 0; a < n; ++a) {
      std::vector<int> line;
      // The first pass reads rows, the second columns; the same rules apply to both.
      for (int b = 0; b < n; ++b) line.push_back(pass == 0 ? m.is_dark(b, a) : m.is_dark(a, b));
      for (int b = 0; b < n;) {
        int e = b;
        while (e < n && line[e] == line[b]) ++e;
        // A run of 5 costs 3 and each further module 1 more, so a run of 7 costs 5.
        if (e - b >= 5) score += 3 + (e - b - 5);
        b = e;
      }
      // The light area around the symbol counts for the finder rule. The widest pattern has unit n
      // / 7 and needs 4 units of light, which is less than the 4 n added on each side.
      const int pad = 4 * n;
      std::vector<int> p(pad, 0);
      p.insert(p.end(), line.begin(), line.end());
      p.insert(p.end(), pad, 0);
      const int size = static_cast<int>(p.size());
      // The 1:1:3:1:1 pattern is sought at each scale that fits the symbol, not only with single
      // modules.
      for (int unit = 1; 7 * unit <= n; ++unit) {
        const std::array<int, 5> runs = {unit, unit, 3 * unit, unit, unit};
        for (int s = 1; s + 7 * unit < size; ++s) {
          // The modules next to the pattern must be light; otherwise its outer dark runs would be
          // longer than one unit and the ratio would be off.
          if (p[s - 1] != 0 || p[s + 7 * unit] != 0) continue;
          bool match = true;
          int at = s;
          for (std::size_t r = 0; r < runs.size() && match; ++r)
            for (int k = 0; k < runs[r] && match; ++k, ++at) match = p[at] == (r % 2 == 0 ? 1 : 0);
          if (!match) continue;
          int before = 0;
          for (int k = s - 1; k >= 0 && p[k] == 0; --k) ++before;
          int after = 0;
          for (int k = s + 7 * unit; k < size && p[k] == 0; ++k) ++after;
          // Four units of light on one side need at least one on the other. The two sides are
          // judged separately, so a pattern with ample room on both costs 80.
          if (before >= 4 * unit && after >= unit) score += 40;
          if (after >= 4 * unit && before >= unit) score += 40;
        }
      }
    }
  }
  // Blocks may overlap: a 3 by 3 area of one colour contains four of them and costs 12.
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const bool c = m.is_dark(x, y);
      if (m.is_dark(x + 1, y) == c && m.is_dark(x, y + 1) == c && m.is_dark(x + 1, y + 1) == c) score += 3;
    }
  long dark = 0;
  for (auto d : m.dark) dark += d;
  const long total = long{n} * n;
  // Finds the smallest k whose band from 45 - 5k to 55 + 5k percent, ends included, holds the dark
  // share. With 62% dark, k = 1 stops at 60 and k = 2 reaches 65, so 20 is added. Multiplying out
  // keeps it in whole numbers, without rounding at the edges.
  int k = 0;
  while (!(dark * 100 >= (45 - 5 * k) * total && dark * 100 <= (55 + 5 * k) * total)) ++k;
  return score + 10 * k;
}

// A deterministic offer whose link grows with the name and the hints.
PairingOfferPayload grown_offer(std::size_t name_length, std::size_t hints) {
  PairingOfferPayload offer;
  offer.v = kOfferVersion;
  // Id, secret and key are filled by formula, wrapping at 256, so a link depends on nothing but
  // the two arguments and the version where it changes size is the same in each run.
  for (std::size_t i = 0; i < kPairingIdSize; ++i) offer.id.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  std::vector<std::uint8_t> secret;
  for (std::size_t i = 0; i < kPairingSecretSize; ++i) secret.push_back(static_cast<std::uint8_t>(i * 101 + 7));
  offer.secret.assign(secret);
  for (std::size_t i = 0; i < offer.host_key.size(); ++i) offer.host_key[i] = static_cast<std::uint8_t>(i * 13 + 5);
  for (std::size_t i = 0; i < hints; ++i)
    offer.hints.push_back(test::quic_endpoint({192, 168, 100, 200}, static_cast<std::uint16_t>(47800 + i)));
  offer.host_name = std::string(name_length, 'n');
  offer.expires_at = 1'900'000'000;
  return offer;
}

// A lower-case letter fits byte mode only, so n letters cost exactly n bytes and the planner has
// no better split to find.
std::string letters(std::size_t n) { return std::string(n, 'a'); }

TEST(QrSegmentsTest, VersionsFollowTheCapacityTables) {
  struct Case {
    std::string text;
    int version;
  };
  std::vector<Case> cases;
  // Tests each version when exactly full and with one byte more, which must move to the next
  // version. Version 40 has no next one; its overflow is checked after the loop.
  for (int v = 1; v <= 40; ++v) {
    cases.push_back({letters(kByteCapacity[v - 1]), v});
    if (v < 40) cases.push_back({letters(kByteCapacity[v - 1] + 1), v + 1});
  }
  // Numeric and alphanumeric capacities at the ends of versions 1 and 9.
  cases.push_back({std::string(34, '7'), 1});
  // 34 digits take 4 + 10 + 114 = 128 bits, all of version 1; the 35th brings it to 131.
  cases.push_back({std::string(35, '7'), 2});
  cases.push_back({std::string(432, '7'), 9});
  cases.push_back({std::string(433, '7'), 10});
  cases.push_back({std::string(20, 'Q'), 1});
  // 20 capitals take 4 + 9 + 110 = 123 of the 128 bits; the 21st makes 129.
  cases.push_back({std::string(21, 'Q'), 2});
  cases.push_back({std::string(262, 'Q'), 9});
  cases.push_back({std::string(263, 'Q'), 10});
  for (const auto& c : cases) {
    const auto plan = plan_qr_segments(c.text);
    ASSERT_TRUE(plan) << c.text.size();
    EXPECT_EQ(plan->version, c.version) << c.text.substr(0, 1) << " x " << c.text.size();
  }
  // One byte above the 2331 of version 40 gives no plan at all.
  EXPECT_FALSE(plan_qr_segments(letters(2332)));
  for (int v = 1; v <= 40; ++v) EXPECT_EQ(qr_capacity_bits(v), static_cast<std::size_t>(kDataCodewords[v - 1]) * 8);
}

TEST(QrSegmentsTest, TheSplitIsTheShortest) {
  struct Case {
    std::string text;
    std::vector<QrSegment> segments;  // for versions 1 to 9
  };
  // Switching modes pays only when it saves more than the new headers cost. "a12b" is 44 bits as
  // one byte segment but 61 when split. "AB1234567890123CD" is 107 bits as one alphanumeric
  // segment and 24 + 58 + 24 = 106 when split, so a single bit decides.
  const std::vector<Case> cases = {
      {"vhb://pair?d=0123456789012345678901234567890123456789",
       {{QrMode::Byte, "vhb://pair?d="}, {QrMode::Numeric, "0123456789012345678901234567890123456789"}}},
      {"abcDEFGHIJKLMNOPQRSTUVWXYZdef",
       {{QrMode::Byte, "abc"}, {QrMode::Alphanumeric, "DEFGHIJKLMNOPQRSTUVWXYZ"}, {QrMode::Byte, "def"}}},
      {"a12b", {{QrMode::Byte, "a12b"}}},
      {"AB1234567890123CD",
       {{QrMode::Alphanumeric, "AB"}, {QrMode::Numeric, "1234567890123"}, {QrMode::Alphanumeric, "CD"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(optimal_qr_segments(c.text, 1), c.segments) << c.text;

  // Real links of growing length, against the independent shortest split.
  for (std::size_t hints : {0, 3, 8}) {
    for (std::size_t name = 0; name <= 64; ++name) {
      const std::string link = encode_pairing_offer(grown_offer(name, hints));
      const auto plan = plan_qr_segments(link);
      ASSERT_TRUE(plan);
      // Compares the length and not the segments, since different splits may have the same cost.
      EXPECT_EQ(plan->bits, reference_shortest_bits(link, plan->version)) << link;
      EXPECT_EQ(plan->version, reference_version(link)) << link;
    }
  }
}

// Where the version of a real link changes, the symbol has exactly the
// version the shortest split needs (libqrencode's own split is a heuristic
// and may need more).
TEST(QrSymbolTest, LinksGetTheSmallestVersionWhereItChanges) {
  std::vector<std::string> links;
  for (std::size_t hints = 0; hints <= 8; ++hints)
    for (std::size_t name = 0; name <= 64; ++name) links.push_back(encode_pairing_offer(grown_offer(name, hints)));
  // Sorted by length, so that neighbours in the list lie on the two sides of a version change.
  std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  int changes = 0;
  // 0 is no real version, so the first link counts as a change too.
  int previous = 0;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const int version = reference_version(links[i]);
    if (version == previous) continue;
    previous = version;
    ++changes;
    // Encodes the last link before the change and the first one after it. For the very first link
    // there is none before, so it is simply taken twice.
    for (std::size_t j : {i == 0 ? i : i - 1, i}) {
      const auto symbol = encode_qr_symbol(links[j]);
      ASSERT_TRUE(symbol) << links[j].size();
      EXPECT_EQ(symbol->version, reference_version(links[j])) << "link of " << links[j].size() << " characters";
      // Version 1 has 21 modules a side, and each version adds 4.
      EXPECT_EQ(symbol->modules.size, 17 + 4 * symbol->version);
    }
  }
  EXPECT_GE(changes, 8) << "the links should cross several versions";
}

TEST(QrMaskTest, FormatBitsOfLevelM) {
  constexpr std::array<std::uint16_t, 8> kFormat = {0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0};
  for (int mask = 0; mask < 8; ++mask) EXPECT_EQ(qr_format_bits(mask), kFormat[mask]) << mask;
}

TEST(QrMaskTest, PenaltyMatchesTheRulesWrittenOut) {
  // A fixed seed, and an engine whose sequence the standard defines, make the matrices the same on
  // each run and platform.
  std::mt19937 random(7);
  std::vector<QrMatrix> matrices;
  for (int size : {21, 25, 45}) {
    for (int density : {10, 50, 90}) {
      QrMatrix m;
      m.size = size;
      m.dark.resize(static_cast<std::size_t>(size * size));
      // density is the rough percentage of dark modules. 10 and 90 lie far from balance and so
      // exercise the penalty on the dark share.
      for (auto& d : m.dark) d = static_cast<int>(random() % 100) < density ? 1 : 0;
      matrices.push_back(m);
    }
  }
  // A light row and a dark column, finder-like rows with and without room.
  QrMatrix lines = matrices[1];
  for (int x = 0; x < lines.size; ++x) lines.set(x, 3, false);
  for (int y = 0; y < lines.size; ++y) lines.set(5, y, true);
  const std::array<int, 11> finder = {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1};
  // The pattern with four light modules before it starts at the left edge. The bound on x is
  // tested first, which keeps the index inside the array.
  for (int x = 0; x < lines.size; ++x) lines.set(x, 9, x < 11 && finder[static_cast<std::size_t>(x)] == 1);
  for (int x = 0; x < lines.size; ++x)
    lines.set(x, 11, x >= 14 && x < 21 && finder[static_cast<std::size_t>(x - 10)] == 1);
  matrices.push_back(lines);
  for (const auto& m : matrices) EXPECT_EQ(qr_penalty(m), reference_penalty(m)) << m.size;
}

TEST(QrMaskTest, TheChosenMaskHasTheLowestPenalty) {
  std::vector<std::string> texts = {"hello", encode_pairing_offer(grown_offer(0, 0)),
                                    encode_pairing_offer(grown_offer(64, 8))};
  for (int v : {1, 7, 13, 27, 40}) texts.push_back(letters(kByteCapacity[v - 1]));
  for (const auto& text : texts) {
    const auto symbol = encode_qr_symbol(text);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(read_qr_mask(symbol->modules), symbol->mask);
    QrMatrix unmasked = symbol->modules;
    // Masking flips modules, so applying the symbol's own mask a second time removes it and leaves
    // a common base for all eight candidates.
    apply_qr_mask(unmasked, symbol->mask);
    int best = -1;
    int best_score = 0;
    for (int mask = 0; mask < 8; ++mask) {
      QrMatrix candidate = unmasked;
      apply_qr_mask(candidate, mask);
      // The format bits name the mask and are part of what is scored, so they must be rewritten
      // before the penalty is taken.
      write_qr_format(candidate, mask);
      const int score = reference_penalty(candidate);
      // The strict comparison keeps the lower mask number on a tie, and the encoder has to settle
      // ties in the same way.
      if (best < 0 || score < best_score) {
        best = mask;
        best_score = score;
      }
      if (mask == symbol->mask) {
        // Rebuilding with the chosen mask must give the symbol back module for module, which also
        // confirms that the unmasking above was right.
        EXPECT_EQ(candidate.dark, symbol->modules.dark);
      }
    }
    EXPECT_EQ(symbol->mask, best) << "version " << symbol->version;
  }
}

// The document written out here part by part.
std::string expected_svg(const QrMatrix& m, int u) {
  // Four light modules on each side make size + 8, times u pixels each.
  const std::string w = std::to_string(u * (m.size + 8));
  std::string doc =
      "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
  doc +=
      " width=\"" + w + "\" height=\"" + w + "\" viewBox=\"0 0 " + w + " " + w + "\" shape-rendering=\"crispEdges\">";
  doc += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + w + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int j = 0; j < m.size; ++j) {
    for (int i = 0; i < m.size; ++i) {
      if (!m.is_dark(i, j)) continue;
      const std::string x = std::to_string((i + 4) * u);
      const std::string y = std::to_string((j + 4) * u);
      // Each dark module is a square of its own. h and v move right and down by u; the capital H
      // and V return to the absolute left and top edge, which closes it.
      doc += "M" + x + " " + y + "h" + std::to_string(u) + "v" + std::to_string(u) + "H" + x + "V" + y;
    }
  }
  return doc + "\"/></svg>";
}

TEST(PairingQrTest, TheSvgIsOneLineInTheFixedForm) {
  struct Case {
    int version;
    int u;
    int width;
  };
  // Width is modules plus 8, times u: version 1 has 21 modules, so 29 * 9 = 261, and version 40
  // has 177, so 185 * 2 = 370.
  for (const Case c : {Case{1, 9, 261}, Case{10, 4, 260}, Case{13, 4, 308}, Case{40, 2, 370}}) {
    const auto symbol = encode_qr_symbol(letters(kByteCapacity[c.version - 1]));
    ASSERT_TRUE(symbol);
    // The pixel size depends on the version, so the text must really have landed in the version of
    // this row.
    ASSERT_EQ(symbol->version, c.version);
    EXPECT_EQ(qr_module_pixels(symbol->modules.size), c.u);
    const std::string svg = qr_svg(symbol->modules);
    EXPECT_EQ(svg, expected_svg(symbol->modules, c.u));
    const std::string w = std::to_string(c.width);
    EXPECT_NE(svg.find(" width=\"" + w + "\" height=\"" + w + "\" viewBox=\"0 0 " + w + " " + w + "\""),
              std::string::npos);
    const std::string corner = std::to_string(4 * c.u);
    // The top left module belongs to a finder pattern and is dark in any symbol, so the path
    // starts there, 4 u from both edges. The closing M shows that its dark neighbour is not merged
    // into one longer shape.
    const std::string first = "d=\"M" + corner + " " + corner + "h" + std::to_string(c.u) + "v" + std::to_string(c.u) +
                              "H" + corner + "V" + corner + "M";
    EXPECT_NE(svg.find(first), std::string::npos) << c.version;
    EXPECT_EQ(svg.find('\n'), std::string::npos);
  }
  const PairingOfferPayload offer = grown_offer(12, 2);
  const auto symbol = encode_qr_symbol(encode_pairing_offer(offer));
  ASSERT_TRUE(symbol);
  // The one-call form must equal link, symbol and drawing done step by step.
  EXPECT_EQ(pairing_qr_svg(offer), expected_svg(symbol->modules, qr_module_pixels(symbol->modules.size)));
}

// A real renderer and a real reader give back the exact text.
TEST(PairingQrTest, ZbarReadsBackTheLink) {
  vhb::testing::TempDir dir;
  const test::Device host = test::make_device("Desk PC");
  std::vector<std::pair<std::string, std::string>> drawings;  // text, svg
  // A small offer without hints and a large one with eight, so that both a low and a high version
  // go through the reader.
  for (const auto& offer : {test::sample_offer(host.info(), {}), grown_offer(64, 8)}) {
    drawings.emplace_back(encode_pairing_offer(offer), pairing_qr_svg(offer));
  }
  // Numeric and alphanumeric segments between byte ones.
  const std::string mixed = "vhb://pair?d=" + std::string(60, '3') + "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123" + "tail-_x";
  drawings.emplace_back(mixed, qr_svg(encode_qr_symbol(mixed)->modules));
  for (std::size_t i = 0; i < drawings.size(); ++i) {
    const auto& [text, svg] = drawings[i];
    const auto svg_path = dir / ("qr" + std::to_string(i) + ".svg");
    const auto png_path = dir / ("qr" + std::to_string(i) + ".png");
    vhb::testing::write_file(svg_path, svg);
    // rsvg-convert and zbarimg are run as programs and must be installed; a nonzero exit code
    // stops the test with their error output.
    const auto drawn =
        vhb::testing::run_process({"rsvg-convert", "-f", "png", "-o", png_path.string(), svg_path.string()});
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    const auto read = vhb::testing::run_process({"zbarimg", "--raw", "-q", png_path.string()});
    ASSERT_EQ(read.exit_code, 0) << read.err;
    // zbarimg ends each decoded symbol with a newline, so exactly one is expected after the text.
    EXPECT_EQ(read.out, text + "\n") << "symbol " << i;
  }
}

}  // namespace
}  // namespace vhb::pairing
