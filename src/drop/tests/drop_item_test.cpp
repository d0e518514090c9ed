/*
 * Pins the JSON form of the item index from both sides. One test compares the written text with a
 * golden file and reads it back; the other runs a table of small inputs through read_drop_index,
 * some to be accepted and some refused with a given message.
 */
#include "drop/drop_item.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "testing/paths.hpp"
#include "identity/tests/device_ids.hpp"

namespace vhb::drop {
namespace {

// One item of each content kind, matching the golden file entry for entry. The text holds quotes,
// a backslash, line ends, a tab, a control byte and a non-ASCII letter to exercise escaping. The
// lifetimes are one day (86,400 s), the minimum of 60 s and the maximum of 2,592,000 s.
std::vector<DropItem> golden_items() {
  return {
      DropItem{"0123456789abcdef", "Meeting at 10",
               DropContent{DropContent::Text{"Meeting at 10\r\nRoom \"B\" \\ 2\uCE35\t\x01"}},
               testing::filled_device_id(0), 1'700'000'000, 1'700'086'400},
      DropItem{"fedcba9876543210", "https://example.com/a/b?q=1",
               DropContent{DropContent::Url{"https://example.com/a/b?q=1"}}, std::nullopt, 1'700'000'001,
               1'700'000'061},
      DropItem{"00000000ffffffff", "photo.jpg", DropContent{DropContent::File{"/data/my-drop/files/photo.jpg", 123456}},
               testing::filled_device_id(0xFF), 1'700'000'002, 1'702'592'002},
  };
}

TEST(DropIndex, LayoutMatchesTheGoldenFile) {
  const std::string golden = testing::read_file(testing::source_file("src/drop/tests/golden/index.json"));
  EXPECT_EQ(write_drop_index(golden_items()), golden);
  auto back = read_drop_index(golden);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, golden_items());
  // An empty list is still a valid index, not an empty file.
  EXPECT_EQ(write_drop_index({}), "[]");
}

TEST(DropIndex, ReadingRules) {
  const std::string id = identity::encode_device_id(testing::filled_device_id(1));
  struct Case {
    std::string json;
    std::optional<std::string> error;  // none: read
  };
  // The accepted cases come first: no from_device, keys in another order with unknown ones among
  // them, an item as an array in field order, and a null device. The positions in the messages are
  // where the reader stood: column 74 is the closing brace of the item that lacks expires_at, and
  // column 15 is the end of the second "id" key.
  const Case cases[] = {
      {R"([{"id":"a","name":"n","content":{"kind":"text","text":"t"},"created_at":1,"expires_at":2}])", std::nullopt},
      {R"([{"expires_at":2,"extra":{"x":[1]},"created_at":1,"content":{"text":"t","kind":"text","more":0},)"
       R"("name":"n","id":"a","from_device":")" +
           id + R"("}])",
       std::nullopt},
      {R"([["a","n",{"kind":"url","url":"https://x.example/"},null,1,2]])", std::nullopt},
      {R"([{"id":"a","name":"n","content":{"path":"/p","kind":"file","size":3},"from_device":null,"created_at":1,"expires_at":2}])",
       std::nullopt},
      {R"([{"id":"a","name":"n","content":{"kind":"text","text":"t"},"created_at":1}])",
       "missing field `expires_at` at line 1 column 74"},
      {R"([{"id":"a","id":"b"}])", "duplicate field `id` at line 1 column 15"},
      {R"([{"id":"a","name":"n","content":{"text":"t"},"created_at":1,"expires_at":2}])", "missing field `kind`"},
      {R"([{"id":"a","name":"n","content":{"kind":"text","kind":"text","text":"t"},"created_at":1,"expires_at":2}])",
       "duplicate field `kind`"},
      {R"([{"id":"a","name":"n","content":{"kind":"link","url":"u"},"created_at":1,"expires_at":2}])",
       "unknown variant `link`, expected one of `text`, `url`, `file`"},
      {R"([{"id":"a","name":"n","content":{"kind":"file","path":"/p"},"created_at":1,"expires_at":2}])",
       "missing field `size`"},
      {R"([{"id":"a","name":"n","content":"text","created_at":1,"expires_at":2}])",
       "invalid type: string \"text\", expected internally tagged enum DropContent"},
      {R"([{"id":"a","name":"n","content":{"kind":"text","text":"t"},"from_device":"nope!","created_at":1,"expires_at":2}])",
       "bad device id"},
      {"[", "syntax error"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_drop_index(c.json);
    if (!c.error) {
      EXPECT_TRUE(r) << c.json << ": " << r.error().display();
      continue;
    }
    ASSERT_FALSE(r) << c.json;
    // Looks for the expected words anywhere in the message, so a case may give just a part of it.
    EXPECT_NE(r.error().display().find(*c.error), std::string::npos) << c.json << ": " << r.error().display();
  }
  // These two checks go by position: case 0 must stay the one without a device and case 1 the one
  // with id.
  auto missing_device = read_drop_index(cases[0].json);
  EXPECT_FALSE(missing_device->at(0).from_device);
  auto with_device = read_drop_index(cases[1].json);
  EXPECT_EQ(with_device->at(0).from_device, testing::filled_device_id(1));
}

}  // namespace
}  // namespace vhb::drop
