// The receiving side's continue checks, title cleaning and the wire floats.
#include "clipboard/continue_checks.hpp"

#include <gtest/gtest.h>

#include "identity/tests/device_ids.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"

namespace vhb::clipboard {
namespace {

using testing::numbered_device_id;

// A context that passes the checks when the session belongs to device 1; the cases below start
// from it. Passing std::nullopt leaves the url out.
ContinueContext web(std::optional<std::string> url = std::string("https://a.example/")) {
  ContinueContext c;
  c.type = ContinueKind::browser;
  c.source_device = numbered_device_id(1);
  c.url = std::move(url);
  c.timestamp = 5;
  return c;
}

// Changes a private copy: `c` is taken by value and the default web() is built anew for each call,
// so no case sees another's edits.
template <class F>
ContinueContext with(F change, ContinueContext c = web()) {
  change(c);
  return c;
}

TEST(ContinueChecks, Cases) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1.5 is refused for a web page but passes for media. -0.0 passes because it compares equal to
  // 0, while NaN compares false with either bound, so range tests written with less-than and
  // greater-than alone would miss it. U+200B is refused in a document id, yet U+200D and U+FE0F,
  // which emoji sequences use, pass.
  const struct {
    const char* name;
    ContinueContext context;
    std::string error;
  } cases[] = {
      {"web page", web(), ""},
      {"a third device", with([](auto& c) {
         // Clearing the url breaks a second rule as well, so the expected text shows that the
         // device is compared before the url is looked for.
         c.source_device = numbered_device_id(3);
         c.url.reset();
       }),
       "source device does not match the session"},
      {"neither url nor document", web(std::nullopt), "context needs a url or a document id"},
      {"other scheme", web("ftp://a.example/"), "only http and https links can be opened (got ftp)"},
      {"both checked: bad document", with([](auto& c) { c.document_id = std::string(513, 'd'); }),
       "invalid document id"},
      {"document 512 bytes", with([](auto& c) {
         // With no url, the document id alone meets the need for one of the two; 512 bytes is the
         // longest allowed.
         c.url.reset();
         c.document_id = std::string(512, 'd');
       }),
       ""},
      {"document with U+200B", with([](auto& c) { c.document_id = "a\u200Bb"; }), "invalid document id"},
      {"document with U+200D and U+FE0F", with([](auto& c) { c.document_id = "a\u200Db\uFE0F"; }), ""},
      {"selection 4096", with([](auto& c) { c.selection = std::string(4096, 's'); }), ""},
      {"selection 4097", with([](auto& c) { c.selection = std::string(4097, 's'); }), "selection too long"},
      {"position 0", with([](auto& c) { c.position = 0.0; }), ""},
      {"position -0", with([](auto& c) { c.position = -0.0; }), ""},
      {"position 1", with([](auto& c) { c.position = 1.0; }), ""},
      {"position 1.5 web", with([](auto& c) { c.position = 1.5; }), "scroll position must be within 0..=1"},
      {"position 1.5 media", with([](auto& c) {
         c.position = 1.5;
         c.type = ContinueKind::media;
       }),
       ""},
      {"position -0.1", with([](auto& c) { c.position = -0.1; }), "invalid position"},
      {"position infinite media", with([=](auto& c) {
         c.position = inf;
         c.type = ContinueKind::media;
       }),
       "invalid position"},
      {"position not a number", with([=](auto& c) { c.position = nan; }), "invalid position"},
      {"page 0", with([](auto& c) { c.page = 0; }), "pages are 1-based"},
      {"page 1", with([](auto& c) { c.page = 1; }), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_continue_context(c.context, numbered_device_id(1)).value_or(""), c.error) << c.name;
  }
}

TEST(ContinueChecks, TitleCleaning) {
  const std::string three_byte = "\u20AC";  // 3 bytes
  std::string long_title;
  // 100 euro signs make 300 bytes, and the title keeps 255 bytes, which is exactly 85 whole signs.
  for (int i = 0; i < 100; ++i) long_title += three_byte;
  // Invisible and control characters go as well as outer spaces, and a title with nothing left
  // becomes absent instead of empty. U+200D stays.
  const struct {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"  \u200B \u200C\uFEFF ", std::nullopt},
      {" A\u00ADB\u0007 ", "AB"},
      {long_title, long_title.substr(0, 255)},
      {std::string(255, 'a') + " b", std::string(255, 'a')},
      {"x\u200Dy", "x\u200Dy"},
  };
  for (const auto& c : cases) {
    ContinueContext context = web();
    context.title = c.in;
    clean_continue_title(context);
    EXPECT_EQ(context.title, c.out) << c.in.value_or("(none)");
  }
}

// Positions on the wire take the shortest float that holds them, as cbor2's
// canonical encoder writes them.
TEST(ContinueChecks, PositionFloatsMatchCbor2) {
  // 0.5, 1.0, 0.25 and 65504.0, the largest finite half, fit in 16 bits; 100000.0 needs 32; 0.1,
  // 1/3 and 1e-8 are exact only in 64. Negative zero must keep its sign, which a comparison with
  // 0.0 would not reveal.
  const std::vector<double> positions = {0.0, -0.0, 0.5, 1.0, 0.1, 0.25, 1.0 / 3, 65504.0, 100000.0, 1e-8};
  std::string input;
  for (const double p : positions) {
    ContinueContext c = web();
    c.position = p;
    input += testing::to_hex(codec::to_cbor(c)) + "\n";
  }
  const char* script = R"(
import sys, io, cbor2
# the pure-Python encoder: Debian's C one writes some halves as singles
from cbor2.encoder import CBOREncoder
for line in sys.stdin:
    v = cbor2.loads(bytes.fromhex(line.strip()))
    out = io.BytesIO()
    CBOREncoder(out, canonical=True).encode(v["position"])
    print(out.getvalue().hex())
)";
  const auto result = testing::run_process({testing::kSystemPython, "-c", script}, input);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::size_t i = 0;
  std::string_view rest = result.out;
  while (!rest.empty() && i < positions.size()) {
    const auto lf = rest.find('\n');
    ContinueContext c = web();
    c.position = positions[i];
    const auto ours = testing::to_hex(codec::to_cbor(c));
    // The search string is head 68 and `position`, then cbor2's float, then 69, the head of a
    // nine-byte text such as `timestamp`. For 0.5 the middle is f93800. The trailing 69 makes sure
    // that our float ends there, and to_hex must give lower-case digits for a match.
    EXPECT_NE(ours.find(std::string("68706f736974696f6e") + std::string(rest.substr(0, lf)) + "69"), std::string::npos)
        << positions[i] << " " << ours;
    ++i;
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  // Fewer answers than positions would otherwise go unnoticed.
  EXPECT_EQ(i, positions.size());
}

}  // namespace
}  // namespace vhb::clipboard
