/*
 * Pins down how the print records travel as JSON and CBOR. JSON input shows which fields may be
 * absent or null and which limits the decoder enforces, while the CBOR tests compare exact bytes.
 * The print data tests also tie the sending form, a head followed by raw bytes, to the receiving
 * form, a view into the buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api.hpp"
#include "print/print_document.hpp"
#include "print/print_options.hpp"
#include "print/print_payloads.hpp"
#include "print/print_result.hpp"
#include "print/printer.hpp"
#include "session/payloads.hpp"

namespace vhb::print {
namespace {

TEST(PrintOptionsTest, EmptyMapGivesTheDefaults) {
  const auto read = codec::from_json<PrintOptions>("{}");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, PrintOptions{});
  EXPECT_EQ(read->copies, 1U);
  EXPECT_TRUE(read->fit);
  EXPECT_EQ(read->pages_per_sheet, 1U);
  // In CBOR 0xA0 is an empty map and a count below 24 is added to that byte, so nine entries give
  // 0xA9.
  const auto cbor = codec::to_cbor(PrintOptions{});
  ASSERT_FALSE(cbor.empty());
  EXPECT_EQ(cbor[0], 0xA9);  // nine keys, always all written
}

// Each rejected number lies just past its field's range: 65535 copies pass and 65536 fail. Variant
// names are case sensitive, and an unknown key is skipped together with its nested value.
TEST(PrintOptionsTest, NullOnlyWhereTheFieldIsOptional) {
  struct Case {
    std::string json;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"paper":null,"orientation":null,"printer":null,"pages":null})", true},
      {R"({"color":null})", false},
      {R"({"duplex":null})", false},
      {R"({"fit":null})", false},
      {R"({"copies":65535})", true},
      {R"({"copies":65536})", false},
      {R"({"pages_per_sheet":256})", false},
      {R"({"color":"Mono"})", false},
      {R"({"extra":{"nested":[1,2]},"copies":2})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(codec::from_json<PrintOptions>(c.json)), c.ok) << c.json;
  const auto bad = codec::from_json<PrintOptions>(R"({"orientation":"up"})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("unknown variant `up`, expected `portrait` or `landscape`"))
      << bad.error().display();
}

// 0xa4 opens a map of four and 0x64 a four-letter text. The size 1000 does not fit in one byte, so
// it becomes 0x19 0x03 0xe8 (3 * 256 + 232).
TEST(PrintDocumentTest, MatchesTheReferenceBytes) {
  const PrintDocument doc{.name = "a.pdf", .size = 1000, .kind = DocumentKind::pdf, .pages = 3};
  const std::vector<std::uint8_t> expected = {0xa4, 0x64, 0x6e, 0x61, 0x6d, 0x65, 0x65, 0x61, 0x2e, 0x70, 0x64, 0x66,
                                              0x64, 0x73, 0x69, 0x7a, 0x65, 0x19, 0x03, 0xe8, 0x64, 0x6b, 0x69, 0x6e,
                                              0x64, 0x63, 0x70, 0x64, 0x66, 0x65, 0x70, 0x61, 0x67, 0x65, 0x73, 0x03};
  EXPECT_EQ(codec::to_cbor(doc), expected);
}

TEST(PrintDataTest, AHeadInFrontOfTheBytesIsTheWholeRecord) {
  // 70000 is above 65535, so the CBOR length needs its four-byte form.
  const std::vector<std::uint8_t> data(70000, 0x5A);
  auto laid_out = session::encode_payload_head(PrintDataPayload{}, data.size());
  laid_out.insert(laid_out.end(), data.begin(), data.end());
  EXPECT_EQ(laid_out, session::encode_payload(PrintDataPayload{data}));
  const auto received = codec::from_cbor<ReceivedPrintData>(laid_out);
  ASSERT_TRUE(received);
  EXPECT_TRUE(std::equal(received->data.view.begin(), received->data.view.end(), data.begin(), data.end()));
  // The data ends the record, so it must start at the total size minus the data size. The view is
  // valid only while laid_out lives.
  EXPECT_EQ(received->data.view.data(), laid_out.data() + laid_out.size() - data.size());  // a view, not a copy
  // 0xA0 is an empty map, so the data field is absent; the viewing and the copying decoder must
  // report that alike.
  const auto wrong = codec::from_cbor<ReceivedPrintData>(std::vector<std::uint8_t>{0xA0});
  const auto wrong_copied = codec::from_cbor<PrintDataPayload>(std::vector<std::uint8_t>{0xA0});
  ASSERT_FALSE(wrong);
  ASSERT_FALSE(wrong_copied);
  EXPECT_EQ(wrong.error().message, wrong_copied.error().message);
}

TEST(PrinterTest, PapersDefaultButFlagsAreRequired) {
  const auto read = codec::from_json<Printer>(R"({"name":"P","is_default":true,"online":false})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_TRUE(read->papers.empty());
  // Tests that the optional holds no value, not that the printer lacks colour.
  EXPECT_FALSE(read->color);
  EXPECT_FALSE(codec::from_json<Printer>(R"({"name":"P","is_default":true})"));
}

// Only the absence of ok is shown to fail; the first input leaves out the message and the lists
// and still equals a default-filled result.
TEST(PrintResultTest, MessageAndListsDefault) {
  const auto read = codec::from_json<PrintResult>(R"({"ok":true,"printer":"P"})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (PrintResult{.ok = true, .printer = "P"}));
  EXPECT_FALSE(codec::from_json<PrintResult>(R"({"printer":"P"})"));
}

}  // namespace
}  // namespace vhb::print
