#include "clipboard/clipboard_content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/continue_context.hpp"
#include "codec/api.hpp"

namespace vhb::clipboard {
namespace {

TEST(ClipboardContentTest, KindNames) {
  EXPECT_EQ(ClipboardContent{ClipboardContent::Text{"a"}}.kind_name(), "text");
  EXPECT_EQ(ClipboardContent{ClipboardContent::Url{"https://a.example/"}}.kind_name(), "url");
  EXPECT_EQ((ClipboardContent{ClipboardContent::ImagePng{{0x89}}}.kind_name()), "image");
  EXPECT_EQ((ClipboardContent{ClipboardContent::Html{"<b>x</b>", "x"}}.kind_name()), "html");
}

TEST(ClipboardContentTest, ScannedTextsByKind) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(ClipboardContent{ClipboardContent::Text{"hello"}}.scanned_texts(), Texts{"hello"});
  EXPECT_EQ(ClipboardContent{ClipboardContent::Url{"https://a.example/"}}.scanned_texts(), Texts{"https://a.example/"});
  EXPECT_EQ((ClipboardContent{ClipboardContent::ImagePng{{1, 2, 3}}}.scanned_texts()), Texts{});
  const ClipboardContent html{ClipboardContent::Html{"<p>card <b>4111</b></p><script>x</script>", "plain"}};
  EXPECT_EQ(html.scanned_texts(), (Texts{"plain", "card 4111"}));
}

TEST(ContinueContextTest, RequiresTypeSourceAndTimestamp) {
  const auto ok = codec::from_json<ContinueContext>(
      R"({"type":"pdf","source_device":"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A","page":2,"timestamp":9})");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->type, ContinueKind::pdf);
  EXPECT_EQ(ok->page, 2U);
  EXPECT_FALSE(ok->url);
  const auto missing = codec::from_json<ContinueContext>(R"({"type":"pdf","timestamp":9})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("missing field `source_device`")) << missing.error().display();
  const auto bad_type = codec::from_json<ContinueContext>(
      R"({"type":"tv","source_device":"AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A","timestamp":9})");
  ASSERT_FALSE(bad_type);
  EXPECT_TRUE(bad_type.error().display().starts_with(
      "unknown variant `tv`, expected one of `browser`, `pdf`, `document`, `media`"))
      << bad_type.error().display();
}

TEST(ContinueContextTest, CborRoundTripKeepsEveryField) {
  ContinueContext c;
  c.type = ContinueKind::media;
  c.url = "https://a.example/v";
  c.title = "Film";
  c.page = 3;
  c.position = 12.5;
  c.selection = "sel";
  c.timestamp = 1'700'000'000;
  const auto back = codec::from_cbor<ContinueContext>(codec::to_cbor(c));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, c);
}

}  // namespace
}  // namespace vhb::clipboard
