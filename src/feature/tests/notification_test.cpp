/*
 * Checks how a notification is cleaned and cut down before sending, and how it reads on the wire.
 * clean_notification_text drops control characters and applies a length limit, while
 * Notification::clean also strips direction controls from readable fields and turns emptied
 * optional texts into none. apply_notification_privacy picks the fields a level may send, and the
 * codec tests cover levels in JSON and payloads in CBOR. The tests share no state, but the last
 * one starts the system Python and needs its cbor2 module.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "feature/notification.hpp"
#include "feature/notification_privacy.hpp"
#include "testing/hex.hpp"
#include "testing/paths.hpp"
#include "testing/process.hpp"

namespace vhb::feature {
namespace {

// n counts copies, not bytes: 150 copies of a two-byte character are 300 bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CleanNotificationTextTest, DropsControlsKeepsLineFeedAndCountsCharacters) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // A limit of 100 on 150 two-byte characters must leave 200 bytes; a cut at 100 bytes would leave
  // 50 characters. The third row takes controls at the edges of their ranges, among them U+0080
  // and U+009F in two bytes each.
  const std::vector<Case> cases = {
      {"a\tb\nc", 100, "ab\nc"},
      {repeat("\xC3\xA9", 150), 100, repeat("\xC3\xA9", 100)},
      {"\x01\x02\x1F\x7F\xC2\x80\xC2\x9F", 100, ""},
      {"\x01\x02xyz", 2, "xy"},  // dropped characters do not count
      {"", 5, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_notification_text(c.in, c.limit), c.out) << testing::to_hex(codec::as_bytes(c.in));
}

TEST(NotificationCleanTest, EmptyOptionalsBecomeNoneAndAppStays) {
  const Notification n{.app = "\x01",
                       .app_id = "id",
                       .title = "\x07\x08",
                       .body = "",
                       .posted_at = 9,
                       .key = "k",
                       .can_reply = true,
                       .category = "\x1B"};
  // Title and category hold nothing but controls and the body starts out empty, so these three are
  // expected unset. app is not optional and becomes an empty string instead.
  EXPECT_EQ(n.clean(), (Notification{.app = "", .app_id = "id", .posted_at = 9, .key = "k", .can_reply = true}));
}

TEST(NotificationCleanTest, ReadTextLosesDirectionControlsKeysKeepThem) {
  // UTF-8 for U+202E, U+2066, U+2069 and U+200F. The first three steer the direction of the text
  // around them: with U+202E inside, the title below would be displayed as "invoiceexe.txt".
  const std::string rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", pdi = "\xE2\x81\xA9", rlm = "\xE2\x80\x8F";
  const Notification n{.app = "Ma" + rlo + "il",
                       .app_id = "org." + rlo + "mail",
                       .title = "invoice" + rlo + "txt.exe",
                       .body = lri + "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" + pdi + " " + rlm + "ok",
                       .posted_at = 1,
                       .key = "k" + rlo,
                       .can_reply = false,
                       .category = std::nullopt};
  const Notification c = n.clean();
  EXPECT_EQ(c.app, "Mail");
  EXPECT_EQ(c.title, "invoicetxt.exe");
  EXPECT_EQ(c.body, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D " + rlm + "ok");  // Hebrew and the plain mark stay
  EXPECT_EQ(c.app_id, n.app_id);
  EXPECT_EQ(c.key, n.key);
  // A title of direction controls alone is no title.
  EXPECT_EQ((Notification{.app = "a", .title = rlo + lri}.clean().title), std::nullopt);
}

TEST(NotificationPrivacyTest, EachLevelSendsItsFields) {
  const Notification full{.app = "Mail",
                          .app_id = "org.mail",
                          .title = repeat("t", 300),
                          .body = "hello",
                          .posted_at = 3,
                          .key = "k1",
                          .can_reply = true,
                          .category = "msg"};
  struct Case {
    NotificationPrivacy level;
    // None means that nothing is sent at all, which differs from a notification without texts.
    std::optional<Notification> sent;
  };
  Notification no_texts = full;
  no_texts.title.reset();
  no_texts.body.reset();
  Notification title_only = full;
  // The 300-character title is over the limit, so the levels that keep a title must send its first
  // 200 characters.
  title_only.title = repeat("t", 200);
  title_only.body.reset();
  Notification everything = full;
  everything.title = repeat("t", 200);
  const std::vector<Case> cases = {
      {NotificationPrivacy::block, std::nullopt},
      {NotificationPrivacy::app_name_only, no_texts},
      {NotificationPrivacy::title, title_only},
      {NotificationPrivacy::title_and_body, everything},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_notification_privacy(full, c.level), c.sent) << static_cast<int>(c.level);
}

TEST(NotificationPrivacyTest, ReadsNamesAndUnitMapsAndListsTheNamesOnARefusal) {
  struct Case {
    std::string json;
    NotificationPrivacy level;
  };
  // A level may be written as the bare name or as a map with the name as its one key and null as
  // the value.
  const std::vector<Case> cases = {{R"("title")", NotificationPrivacy::title},
                                   {R"({"app_name_only":null})", NotificationPrivacy::app_name_only}};
  for (const auto& c : cases) {
    const auto read = codec::from_json<NotificationPrivacy>(c.json);
    ASSERT_TRUE(read) << c.json << ": " << read.error().display();
    EXPECT_EQ(*read, c.level) << c.json;
  }
  const auto other = codec::from_json<NotificationPrivacy>(R"("all")");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().display().find("title_and_body"), std::string::npos) << other.error().display();
}

TEST(NotificationWireTest, ReplyAndDismissRefuseMissingAndRepeatedKeys) {
  // {"key":"a"} and {"key":"a","key":"b"} by hand.
  const auto missing = codec::from_cbor<NotifyReplyPayload>(testing::from_hex("a1636b65796161"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("text"), std::string::npos) << missing.error().display();
  EXPECT_FALSE(codec::from_cbor<NotifyDismissPayload>(testing::from_hex("a2636b65796161636b65796162")));
  // 636b6579 6161 is "key":"a" and 6178 01 is "x":1. An unknown entry is skipped, while the
  // repeated known key above makes the whole message fail.
  const auto dismiss = codec::from_cbor<NotifyDismissPayload>(testing::from_hex("a2636b65796161617801"));
  ASSERT_TRUE(dismiss) << dismiss.error().display();
  EXPECT_EQ(dismiss->key, "a");
}

// Debian's cbor2 reads what we send: 7 entries, or 8 with a category, keys in
// writing order, absent texts as null.
TEST(NotificationWireTest, AnIndependentReaderSeesSevenOrEightEntries) {
  Notification n{.app = "Mail", .app_id = "org.mail", .title = "Hi", .posted_at = 7, .can_reply = true};
  std::string input = testing::to_hex(codec::to_cbor(n)) + "\n";
  n.category = "msg";
  input += testing::to_hex(codec::to_cbor(n)) + "\n";
  // json.dumps writes a dict in insertion order, so the output shows the key order on the wire,
  // and len(v) tells an entry left out from one sent as null.
  const std::string script =
      "import sys, json, cbor2\n"
      "for line in sys.stdin:\n"
      "    v = cbor2.loads(bytes.fromhex(line.strip()))\n"
      "    print(len(v), json.dumps(v, separators=(',', ':')))\n";
  const auto result = testing::run_process({testing::kSystemPython, "-c", script}, input, std::chrono::seconds(60));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "7 {\"app\":\"Mail\",\"app_id\":\"org.mail\",\"title\":\"Hi\",\"body\":null,\"posted_at\":7,\"key\":null,"
            "\"can_reply\":true}\n"
            "8 {\"app\":\"Mail\",\"app_id\":\"org.mail\",\"title\":\"Hi\",\"body\":null,\"posted_at\":7,\"key\":null,"
            "\"can_reply\":true,\"category\":\"msg\"}\n");
}

}  // namespace
}  // namespace vhb::feature
