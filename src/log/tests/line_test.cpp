/*
 * Checks the text of a single log event, from a value turned into a field up to the finished line.
 * The table of cases runs append_field_value through value_text and compares whole strings, so a
 * change in quoting fails under the name of its case. The later tests build fields with field()
 * and hand them to format_event(), whose expected lines begin at the level and carry no timestamp.
 */
#include "log/line.hpp"

#include "log/field.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vhb::log {
namespace {

std::string value_text(std::string_view value) {
  std::string out;
  append_field_value(out, value);
  return out;
}

// gtest builds the test's name from `name`, so it must be unique in the table and hold only
// letters, digits and underscores.
struct ValueCase {
  std::string name;
  std::string value;
  std::string written;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ValueCase.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class FieldValue : public testing::TestWithParam<ValueCase> {};

TEST_P(FieldValue, IsQuotedAndEscapedAsNeeded) { EXPECT_EQ(value_text(GetParam().value), GetParam().written); }

INSTANTIATE_TEST_SUITE_P(
    Values, FieldValue,
    testing::Values(ValueCase{"plain", "ABCDE-12345", "ABCDE-12345"},
                    ValueCase{"address", "192.168.1.20:52000/quic", "192.168.1.20:52000/quic"},
                    ValueCase{"utf8_kept", "Büro-PC 東京", "\"Büro-PC 東京\""},
                    ValueCase{"utf8_without_space", "Büro", "Büro"}, ValueCase{"empty", "", "\"\""},
                    ValueCase{"space", "operation timed out after 10s", "\"operation timed out after 10s\""},
                    ValueCase{"equals", "a=b", "\"a=b\""}, ValueCase{"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
                    ValueCase{"backslash", "C:\\Users", "\"C:\\\\Users\""}, ValueCase{"newline", "a\nb", "\"a\\nb\""},
                    ValueCase{"carriage_return_and_tab", "a\r\tb", "\"a\\r\\tb\""},
                    ValueCase{"escape_and_nul", std::string("\x1b[31m\0x", 7), "\"\\u{1b}[31m\\u{0}x\""},
                    ValueCase{"del", "a\x7f", "\"a\\u{7f}\""},
                    ValueCase{"c1_control",
                              "a\xc2\x9b"
                              "b",
                              "\"a\\u{9b}b\""},
                    ValueCase{"line_separator",
                              "a\xe2\x80\xa8"
                              "b",
                              "\"a\\u{2028}b\""},
                    ValueCase{"invalid_utf8", "a\xff\xc3", "\"a\\xFF\\xC3\""},
                    ValueCase{"overlong_utf8", "\xc0\xaf", "\"\\xC0\\xAF\""},
                    ValueCase{"surrogate_utf8", "\xed\xa0\x80", "\"\\xED\\xA0\\x80\""}),
    [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST(FormatEvent, WritesLevelTargetMessageAndFields) {
  const std::vector<Field> fields = {field("peer", "ABCDE-FGHIJ"), field("error", "operation timed out after 10s")};
  EXPECT_EQ(format_event(Level::warn, "vhb_node", "dial failed", fields),
            " WARN vhb_node: dial failed peer=ABCDE-FGHIJ error=\"operation timed out after 10s\"");
}

// Four-letter names get a space in front, making every level five wide, so targets start in the
// same column.
TEST(FormatEvent, AlignsLevelNames) {
  EXPECT_EQ(format_event(Level::debug, "t", "m", {}), "DEBUG t: m");
  EXPECT_EQ(format_event(Level::info, "t", "m", {}), " INFO t: m");
  EXPECT_EQ(format_event(Level::error, "t", "m", {}), "ERROR t: m");
}

TEST(FormatEvent, AForgedLineStaysOnOneLine) {
  const std::vector<Field> fields = {field("reason", "x\n2026-12-15T04:00:00.000Z ERROR vhb_node: forged")};
  const std::string line = format_event(Level::info, "vhb_session", "closed\r\n", fields);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  // The message is escaped without being quoted, whereas the field's value gets both.
  EXPECT_EQ(line, " INFO vhb_session: closed\\r\\n reason=\"x\\n2026-12-15T04:00:00.000Z ERROR vhb_node: forged\"");
}

struct Endpoint {
  int port;
};

}  // namespace
}  // namespace vhb::log

// The specialization must stand outside vhb::log and before the first use of the formatter, hence
// the namespace closed above and reopened below. The base class supplies parse().
template <>
struct fmt::formatter<vhb::log::Endpoint> : fmt::formatter<std::string_view> {
  auto format(const vhb::log::Endpoint& e, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "127.0.0.1:{}/tcp", e.port);
  }
};

namespace vhb::log {
namespace {

TEST(FieldOf, TextsAsTheyAreOthersThroughFmt) {
  const std::string owned = "owned text";
  const char* pointer = "pointer text";
  // A std::string_view made from a null pointer is undefined behaviour, so field() has to treat
  // this case apart; it gives empty text.
  const char* null_pointer = nullptr;
  EXPECT_EQ(field("a", "literal").value, "literal");
  EXPECT_EQ(field("a", owned).value, "owned text");
  EXPECT_EQ(field("a", std::string_view("view")).value, "view");
  EXPECT_EQ(field("a", pointer).value, "pointer text");
  EXPECT_EQ(field("a", null_pointer).value, "");
  EXPECT_EQ(field("attempt", 3).value, "3");
  EXPECT_EQ(field("ok", true).value, "true");
  EXPECT_EQ(field("ratio", 0.5).value, "0.5");
  EXPECT_EQ(field("endpoint", Endpoint{52000}).value, "127.0.0.1:52000/tcp");
  EXPECT_EQ(field("attempt", 3).name, "attempt");
}

}  // namespace
}  // namespace vhb::log
