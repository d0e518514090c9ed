/*
 * Runs OsClipboard over a clipboard held in memory and checks what a read returns or refuses and
 * what a write offers. MemoryOsClipboard ties the parts together: a test sets the owner's formats
 * on the shared memory, calls a read or a write, then looks at the result or at the formats left
 * behind. The marker and priority tests are tables that build a fresh clipboard for each row, so
 * rows cannot affect one another. The write tests keep one clipboard through several steps, so
 * their later checks depend on what the earlier steps left there.
 */
#include "clipboard/os_clipboard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clipboard/clipboard_rules.hpp"
#include "clipboard/png_image.hpp"
#include "testing/result_value.hpp"
#include "platform/memory_clipboard.hpp"

namespace vhb::clipboard {
namespace {

using platform::ClipboardBytes;
using platform::MemoryClipboard;
using testing::ok;
using Owner = MemoryClipboard::Owner;

// Adds no terminating zero, so expected values compare byte for byte with what the clipboard
// holds.
ClipboardBytes bytes(std::string_view s) { return ClipboardBytes(s.begin(), s.end()); }

ClipboardBytes small_png() {
  // Row by row: red and green above blue and a half-transparent grey. The alpha of 128 makes a
  // lost alpha channel show when the pixels are compared.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128};
  return ok(encode_png_rgba(2, 2, rgba, kMaxClipboardPngBytes));
}

// An OS clipboard over one memory clipboard, counting how often it was opened.
struct MemoryOsClipboard {
  // Declared before `os`, like `opened`, because the opener handed to `os` uses both. The opener
  // captures `this`, so a copy of the struct would still count and read through the original.
  std::shared_ptr<MemoryClipboard> memory = std::make_shared<MemoryClipboard>();
  int opened = 0;
  OsClipboard os{[this]() -> std::unique_ptr<platform::ClipboardAccess> {
    ++opened;
    // Each instance is a view of the same memory.
    struct View final : platform::ClipboardAccess {
      std::shared_ptr<MemoryClipboard> m;
      platform::ClipboardReadResult read(const platform::ClipboardReadRules& r) override { return m->read(r); }
      platform::ClipboardWriteResult write(const platform::ClipboardWrite& o) override { return m->write(o); }
    };
    auto view = std::make_unique<View>();
    // The view shares ownership, so formats set on `memory` after the opening are seen through it,
    // and a second opening finds what the first one wrote.
    view->m = memory;
    return view;
  }};
};

TEST(PrivacyMarkers, EachRuleAndTheReportedName) {
  struct Row {
    const char* what;
    Owner owner;
    std::optional<std::string> concealed;
  };
  // Lays a number out as four bytes, lowest first: u32(1) becomes 1, 0, 0, 0.
  const auto u32 = [](std::uint32_t v) {
    return ClipboardBytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  };
  // An owner value of nullopt stands for a format that is offered but cannot be read. The kinds of
  // marker treat that differently: a switch conceals when it reads as a four-byte zero, so an
  // unreadable or two-byte one lets the text through, while an unreadable hint conceals. Presence
  // markers conceal whatever their value, even empty or unreadable.
  const std::vector<Row> rows = {
      {"history switch 1", {{"CanIncludeInClipboardHistory", u32(1)}}, std::nullopt},
      {"history switch of 2 bytes", {{"CanIncludeInClipboardHistory", ClipboardBytes{0, 0}}}, std::nullopt},
      {"history switch 0", {{"CanIncludeInClipboardHistory", u32(0)}}, "CanIncludeInClipboardHistory"},
      {"cloud switch unreadable", {{"CanUploadToCloudClipboard", std::nullopt}}, std::nullopt},
      {"cloud switch 0", {{"CanUploadToCloudClipboard", u32(0)}}, "CanUploadToCloudClipboard"},
      {"hint SECRET padded", {{"x-kde-passwordManagerHint", bytes(" SECRET\n")}}, "x-kde-passwordManagerHint"},
      {"hint public", {{"x-kde-passwordManagerHint", bytes("public")}}, std::nullopt},
      {"hint unreadable", {{"x-kde-passwordManagerHint", std::nullopt}}, "x-kde-passwordManagerHint"},
      {"present markers in table order",
       {{"com.agilebits.onepassword", bytes("")}, {"Clipboard Viewer Ignore", std::nullopt}},
       "Clipboard Viewer Ignore"},
      {"unreadable presence marker",
       {{"org.nspasteboard.ConcealedType", std::nullopt}},
       "org.nspasteboard.ConcealedType"},
      {"exclusion",
       {{"ExcludeClipboardContentFromMonitorProcessing", u32(0)}},
       "ExcludeClipboardContentFromMonitorProcessing"},
  };
  for (const auto& row : rows) {
    MemoryOsClipboard clip;
    auto owner = row.owner;
    // Plain text is added to each row, so a read that is not refused has something to return and
    // cannot fail for being empty.
    owner.emplace("UTF8_STRING", bytes("hello"));
    clip.memory->set_owner(owner);
    auto read = clip.os.read_os_clipboard();
    if (row.concealed) {
      // ASSERT leaves the test here if the read succeeded, so error() below is not called on a
      // result that holds content.
      ASSERT_FALSE(read) << row.what;
      EXPECT_EQ(read.error(), (ClipboardReadError{ClipboardReadError::Kind::concealed, *row.concealed})) << row.what;
    } else {
      ASSERT_TRUE(read) << row.what << ": " << read.error().display();
      EXPECT_EQ(read->content, (ClipboardContent{ClipboardContent::Text{"hello"}})) << row.what;
    }
  }
}

TEST(OsClipboardRead, ContentPriority) {
  // The tags take 3 + 4 = 7 bytes, so the string is exactly as long as the limit allows; the space
  // added on the next line puts it one byte over.
  const std::string html_at_limit = "<b>" + std::string(kMaxClipboardHtmlBytes - 7, 'x') + "</b>";
  const std::string html_over = html_at_limit + " ";
  const auto png = small_png();
  using K = ClipboardContent;
  struct Row {
    const char* what;
    Owner owner;
    std::string kind;  // kind_name, or "" for "the clipboard is empty"
    std::optional<std::string> text;
  };
  // Together the rows give the order HTML, image, text, where HTML that is blank or over the limit
  // drops out and the next kind is taken. For HTML, the expected text is the plain text offered
  // beside it, or text drawn from the markup when there is none. The Latin-1 byte E9 has to come
  // back as the two UTF-8 bytes C3 A9.
  const std::vector<Row> rows = {
      {"text and HTML at the limit win over an image",
       {{"UTF8_STRING", bytes("plain")}, {"text/html", bytes(html_at_limit)}, {"image/png", png}},
       "html",
       "plain"},
      {"HTML over the limit: the image wins",
       {{"UTF8_STRING", bytes("plain")}, {"text/html", bytes(html_over)}, {"image/png", png}},
       "image",
       {}},
      {"HTML over the limit, no image: the text",
       {{"UTF8_STRING", bytes("plain")}, {"text/html", bytes(html_over)}},
       "text",
       "plain"},
      {"image and text", {{"UTF8_STRING", bytes("plain")}, {"image/png", png}}, "image", {}},
      {"HTML alone", {{"text/html", bytes("<p>only <i>this</i></p>")}}, "html", "only this"},
      {"blank HTML counts as absent", {{"text/html", bytes(" \n\t")}}, "", {}},
      {"empty text", {{"UTF8_STRING", bytes("")}}, "", {}},
      {"a link", {{"UTF8_STRING", bytes("  https://example.com/a  ")}}, "url", {}},
      {"Latin-1 only", {{"STRING", ClipboardBytes{'c', 'a', 'f', 0xE9}}}, "text", "caf\xC3\xA9"},
      {"UTF-8 before Latin-1", {{"STRING", bytes("old")}, {"text/plain;charset=utf-8", bytes("new")}}, "text", "new"},
      {"UTF-16 HTML",
       {{"UTF8_STRING", bytes("t")}, {"text/html", ClipboardBytes{0xFF, 0xFE, '<', 0, 'b', 0, '>', 0, 'h', 0}}},
       "html",
       "t"},
      {"an image that does not decode is left out", {{"image/png", bytes("not a png")}}, "", {}},
  };
  for (const auto& row : rows) {
    MemoryOsClipboard clip;
    clip.memory->set_owner(row.owner);
    auto read = clip.os.read_os_clipboard();
    // An empty kind marks the rows that expect an error; they stop here because there is no
    // content to examine.
    if (row.kind.empty()) {
      ASSERT_FALSE(read) << row.what;
      EXPECT_EQ(read.error().display(), "the clipboard is empty") << row.what;
      continue;
    }
    ASSERT_TRUE(read) << row.what << ": " << read.error().display();
    EXPECT_EQ(read->content.kind_name(), row.kind) << row.what;
    EXPECT_FALSE(read->sensitive);
    // Text is compared where the row gives one; the link and image rows leave it unset and are
    // judged by kind.
    if (const auto* h = std::get_if<K::Html>(&read->content.value); h && row.text) {
      EXPECT_EQ(h->text, *row.text) << row.what;
    }
    if (const auto* t = std::get_if<K::Text>(&read->content.value); t && row.text) {
      EXPECT_EQ(t->text, *row.text) << row.what;
    }
    // Decoded pixels are compared instead of PNG bytes, so the check does not depend on how the
    // image was compressed.
    if (const auto* i = std::get_if<K::ImagePng>(&read->content.value)) {
      EXPECT_EQ(ok(decode_png_rgba(i->png)), ok(decode_png_rgba(png))) << row.what;
    }
  }
  MemoryOsClipboard utf16;
  // The marks FE FF announce big-endian UTF-16. The last four bytes are a surrogate pair: D83D and
  // DE00 give 10000 + (3D << 10) + 200 = 1F600 in hex, which is F0 9F 98 80 in UTF-8.
  utf16.memory->set_owner(
      Owner{{"text/html", ClipboardBytes{0xFE, 0xFF, 0, '<', 0, 'b', 0, '>', 0xD8, 0x3D, 0xDE, 0x00}}});
  const auto content = ok(utf16.os.read_os_clipboard()).content;
  ASSERT_TRUE(std::holds_alternative<K::Html>(content.value));
  EXPECT_EQ(std::get<K::Html>(content.value).html, "<b>\xF0\x9F\x98\x80");
}

TEST(OsClipboardRead, FailuresOfTheOwner) {
  MemoryOsClipboard clip;
  auto read = clip.os.read_os_clipboard();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "the clipboard is empty");
  // The text is there, but with false as the second argument the private markers cannot be
  // checked, and the read has to fail rather than hand the text over.
  clip.memory->set_owner(Owner{{"UTF8_STRING", bytes("x")}}, false);
  read = clip.os.read_os_clipboard();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "the clipboard could not be checked for private content; it was not sent");
  // An opener that returns null means there is no clipboard at all. Reading and writing both
  // report it, each in its own words.
  OsClipboard none([] { return nullptr; });
  EXPECT_EQ(none.read_os_clipboard().error().display(), "this computer's clipboard cannot be read here");
  EXPECT_EQ(none.write_os_clipboard(ClipboardItem{}).error(),
            "The selected clipboard is not supported with the current system configuration.");
}

TEST(OsClipboardWrite, WhatEachItemOffers) {
  MemoryOsClipboard clip;
  ClipboardItem rich{ClipboardContent{ClipboardContent::Html{"<b>bold</b>", "bold"}}, 1, false};
  ASSERT_TRUE(clip.os.write_os_clipboard(rich));
  // A copy of the offered formats, not a view, so it stays as it was when later writes replace the
  // offer.
  auto owner = clip.memory->owner().value();
  EXPECT_EQ(owner.at("text/html"), bytes("<b>bold</b>"));
  EXPECT_EQ(owner.at("UTF8_STRING"), bytes("bold"));
  EXPECT_FALSE(owner.contains("ExcludeClipboardContentFromMonitorProcessing"));
  EXPECT_EQ(ok(clip.os.read_os_clipboard()).content, rich.content);

  // A sensitive item is kept out of monitors and history; reading it back is refused.
  ClipboardItem secret{ClipboardContent{ClipboardContent::Text{"hunter2"}}, 1, true};
  ASSERT_TRUE(clip.os.write_os_clipboard(secret));
  // Taken again after the sensitive write: besides the marker checks, this copy is what the
  // clipboard must still hold after the failed PNG write below.
  owner = clip.memory->owner().value();
  EXPECT_EQ(owner.at("ExcludeClipboardContentFromMonitorProcessing"), (ClipboardBytes{0, 0, 0, 0}));
  EXPECT_EQ(owner.at("x-kde-passwordManagerHint"), bytes("secret"));
  // Two markers are set, yet the message names the exclusion format: the first match in the rules'
  // order is reported.
  EXPECT_EQ(clip.os.read_os_clipboard().error().display(),
            "the clipboard holds content a password manager marked as private "
            "(ExcludeClipboardContentFromMonitorProcessing); it was not sent");

  // PNG data that does not decode leaves the clipboard as it was.
  auto bad =
      clip.os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::ImagePng{bytes("nope")}}, 1, false});
  ASSERT_FALSE(bad);
  EXPECT_EQ(clip.memory->owner().value(), owner);

  const auto png = small_png();
  ASSERT_TRUE(clip.os.write_os_clipboard(ClipboardItem{ClipboardContent{ClipboardContent::ImagePng{png}}, 1, false}));
  // The PNG is offered byte for byte as given, without being encoded anew.
  EXPECT_EQ(clip.memory->owner().value().at("image/png"), png);
}

TEST(OsClipboardWrite, AFailedWriteStartsANewInstance) {
  using F = platform::ClipboardWriteFailure;
  // Pairs each failure with its full message. The last kind carries a detail of its own, which
  // follows the fixed wording.
  const std::vector<std::pair<F, std::string>> rows = {
      {{F::Kind::content_not_available, {}},
       "The clipboard contents were not available in the requested format or the clipboard is empty."},
      {{F::Kind::not_supported, {}}, "The selected clipboard is not supported with the current system configuration."},
      {{F::Kind::occupied, {}}, "The native clipboard is not accessible due to being held by another party."},
      {{F::Kind::conversion_failure, {}},
       "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
       "appropriate format."},
      {{F::Kind::unknown, "the display went away"},
       "Unknown error while interacting with the clipboard: the display went away"},
  };
  MemoryOsClipboard clip;
  const ClipboardItem item{ClipboardContent{ClipboardContent::Text{"x"}}, 1, false};
  ASSERT_TRUE(clip.os.write_os_clipboard(item));
  ASSERT_TRUE(clip.os.write_os_clipboard(item));
  // Two successful writes share one opened instance; this is the baseline for the counts below.
  EXPECT_EQ(clip.opened, 1);
  int expected = 1;
  for (const auto& [failure, text] : rows) {
    // Arms a failure for a single write, so the second write in the same round can succeed.
    clip.memory->fail_next_write(failure);
    EXPECT_EQ(clip.os.write_os_clipboard(item).error(), text);
    ASSERT_TRUE(clip.os.write_os_clipboard(item));
    // A failed write and the good one after it add exactly one opening: the instance is dropped on
    // failure and the next call opens another. The count goes from 1 to 2 in the first round and
    // reaches 6 after the fifth.
    EXPECT_EQ(clip.opened, ++expected);
  }
}

}  // namespace
}  // namespace vhb::clipboard
