/*
 * Pins down the wire form of the feature records: what JSON and CBOR readers accept, what they
 * refuse and with which message, and the exact text or bytes the writers give. Each test goes
 * through the codec functions directly, with no stream or context. Expected values are mostly
 * whole records compared with ==, so a field that wrongly keeps or loses its default fails the
 * test too. Notifications and input events are also written and read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/api.hpp"
#include "feature/camera_params.hpp"
#include "feature/find_lock_records.hpp"
#include "feature/input_event.hpp"
#include "feature/location.hpp"
#include "feature/notification.hpp"
#include "feature/notification_privacy.hpp"

namespace vhb::feature {
namespace {

// An absent field and an explicit null both read as nullopt for the optional fields. Leaving out
// the locate flag is an error instead, so a sender can't have it silently taken as false.
TEST(FindLockRecordsTest, RingSecsAndMessageMayBeLeftOutButNotTheFlags) {
  const auto read = codec::from_json<FindRequest>(R"({"ring":true,"locate":false})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (FindRequest{true, std::nullopt, false, std::nullopt}));
  const auto with_null = codec::from_json<FindRequest>(R"({"ring":false,"locate":true,"message":null})");
  ASSERT_TRUE(with_null) << with_null.error().display();
  EXPECT_EQ(with_null->message, std::nullopt);
  EXPECT_FALSE(codec::from_json<FindRequest>(R"({"ring":true})"));
}

// The bytes are spelled out because the order is part of the format. 0xA2 opens a map of two
// entries, 0x66 a text of six bytes, 0xF5 is true, 0xF4 false and 0xF6 null. An absent note is
// therefore still an entry, not a missing key.
TEST(FindLockRecordsTest, AnswersWriteEveryEntryInOrderWithNulls) {
  // {"locked": true, "note": null}
  EXPECT_EQ(
      codec::to_cbor(LockDone{true, std::nullopt}),
      (std::vector<std::uint8_t>{0xA2, 0x66, 'l', 'o', 'c', 'k', 'e', 'd', 0xF5, 0x64, 'n', 'o', 't', 'e', 0xF6}));
  // {"rang": false, "location": null, "note": null}
  EXPECT_EQ(codec::to_cbor(DeviceLocation{}),
            (std::vector<std::uint8_t>{0xA3, 0x64, 'r', 'a', 'n',  'g',  0xF4, 0x68, 'l', 'o', 'c', 'a',
                                       't',  'i',  'o', 'n', 0xF6, 0x64, 'n',  'o',  't', 'e', 0xF6}));
}

TEST(NotificationTest, OnlyAppAppIdAndPostedAtAreRequired) {
  const auto read = codec::from_json<Notification>(R"({"app":"Mail","app_id":"org.mail","posted_at":5})");
  ASSERT_TRUE(read) << read.error().display();
  // Fields not named in the expected value keep their defaults, so this also checks that nothing
  // else was filled in.
  EXPECT_EQ(*read, (Notification{.app = "Mail", .app_id = "org.mail", .posted_at = 5}));
  EXPECT_FALSE(read->can_reply);
}

TEST(NotificationTest, RefusalsNameTheField) {
  struct Case {
    std::string json;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"app":"Mail","app_id":"org.mail"})", "missing field `posted_at`"},
      {R"({"app":"Mail","app_id":"org.mail","posted_at":-5})", "invalid value: integer `-5`, expected u64"},
  };
  for (const auto& c : cases) {
    const auto read = codec::from_json<Notification>(c.json);
    ASSERT_FALSE(read) << c.json;
    // Compares the beginning alone, so the message may go on after the expected text.
    EXPECT_TRUE(read.error().display().starts_with(c.text)) << read.error().display();
  }
}

// Values are taken by position: app, app_id, title, body, posted_at. The array stops after the
// fifth, and the fields behind it get their defaults instead of causing a length error.
TEST(NotificationTest, ArrayFormFillsTheTrailingFields) {
  const auto read = codec::from_json<Notification>(R"(["Mail","org.mail",null,null,5])");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (Notification{.app = "Mail", .app_id = "org.mail", .posted_at = 5}));
}

// The absent body and key are written as null, while the absent category has no entry at all.
// Readers must cope with both forms.
TEST(NotificationTest, WritesFieldsInOrderAndLeavesOutAnAbsentCategory) {
  Notification n{.app = "Mail", .app_id = "org.mail", .title = "Hi", .posted_at = 7, .can_reply = true};
  EXPECT_EQ(codec::to_json(n),
            R"({"app":"Mail","app_id":"org.mail","title":"Hi","body":null,"posted_at":7,"key":null,"can_reply":true})");
  // Setting the category makes the two round trips cover the field that the text above leaves out.
  n.category = "msg";
  const auto back = codec::from_json<Notification>(codec::to_json(n));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, n);
  const auto cbor = codec::from_cbor<Notification>(codec::to_cbor(n));
  ASSERT_TRUE(cbor);
  EXPECT_EQ(*cbor, n);
}

TEST(InputEventTest, TagsFollowTheVariantOrder) {
  EXPECT_EQ(InputEvent{InputEvent::MoveTo{}}.tag_name(), "move_to");
  EXPECT_EQ(InputEvent{InputEvent::Media{}}.tag_name(), "media");
  EXPECT_EQ(InputEvent{InputEvent::Unknown{}}.tag_name(), "unknown");
  // Indexes count from zero in variant order. "swipe" is no known tag and gets 9, the index of the
  // unknown fallback, rather than an error.
  EXPECT_EQ(InputEvent::tag_index("chord"), 7U);
  EXPECT_EQ(InputEvent::tag_index("swipe"), 9U);
  EXPECT_EQ(media_key_from_name("rewind"), MediaKey::unknown);
  EXPECT_EQ(media_key_from_name("mute"), MediaKey::mute);
  // The C++ name needs the underscore because delete is a keyword; the wire name must not carry
  // it.
  EXPECT_EQ(codec::wire_name(InputKey::delete_), "delete");
}

TEST(CameraParamsTest, DefaultsAre1280At15) { EXPECT_EQ(CameraParams{}, (CameraParams{.max_width = 1280, .fps = 15})); }

// A JSON array must hold both elements: one is refused, not topped up with a default as a
// notification's trailing fields are.
TEST(CameraParamsTest, JsonTakesTheArrayFormAndCborOnlyTheMap) {
  EXPECT_EQ(*codec::from_json<CameraParams>("[640, 10]"), (CameraParams{.max_width = 640, .fps = 10}));
  EXPECT_TRUE(codec::from_json<CameraParams>("[640]").error().display().starts_with(
      "invalid length 1, expected struct CameraParams with 2 elements"));
  // This is [640, 10] in CBOR: 0x82 opens an array of two, 0x19 0x02 0x80 is 0x0280 = 640, and
  // 0x0A is 10. The JSON reader took the same values above, so the refusal is due to the array
  // shape.
  const std::vector<std::uint8_t> array = {0x82, 0x19, 0x02, 0x80, 0x0A};
  EXPECT_FALSE(codec::from_cbor<CameraParams>(array));
}

// In array form the tag comes first and the fields follow by position, so ["chord", false, true]
// sets ctrl to false and alt to true and leaves the rest at their defaults. An unknown tag drops
// its fields unread, which is why a text for dx does no harm in the swipe case.
TEST(InputEventTest, ReadsTheTagWhereverItStandsThenTheVariant) {
  const std::vector<std::pair<std::string, InputEvent>> cases = {
      {R"({"dx": 3, "dy": -2, "t": "move"})", InputEvent{InputEvent::Move{.dx = 3, .dy = -2}}},
      {R"(["move", 3, -2])", InputEvent{InputEvent::Move{.dx = 3, .dy = -2}}},
      {R"({"t": "click", "button": {"right": {}}})", InputEvent{InputEvent::Click{.button = MouseButton::right}}},
      {R"(["chord", false, true])", InputEvent{InputEvent::Chord{.alt = true}}},
      {R"({"t": "chord", "ch": "\u00e9", "key": null})", InputEvent{InputEvent::Chord{.ch = U'\u00E9'}}},
      {R"({"t": "media", "key": "rewind"})", InputEvent{InputEvent::Media{.key = MediaKey::unknown}}},
      {R"({"t": "swipe", "dx": "anything"})", InputEvent{InputEvent::Unknown{}}},
  };
  for (const auto& [json, event] : cases) {
    const auto text = codec::from_json<InputEvent>(json);
    ASSERT_TRUE(text) << json << ": " << text.error().display();
    EXPECT_EQ(*text, event) << json;
    // The same input goes through the reader for parsed trees, which must agree with the text
    // reader on every case.
    const auto tree = codec::from_json_value<InputEvent>(nlohmann::json::parse(json));
    ASSERT_TRUE(tree) << json << ": " << tree.error().display();
    EXPECT_EQ(*tree, event) << json;
  }
  // The text reader keeps a repeated tag visible.
  EXPECT_TRUE(codec::from_json<InputEvent>(R"({"t": "move", "t": "move"})")
                  .error()
                  .display()
                  .starts_with("duplicate field `t`"));
}

// The option decides whether values after an unknown tag are tolerated. With it off, ["swipe", 1,
// 2] fails with length 2, as the tag itself is not counted; ["swipe"] has no values left and
// passes.
TEST(InputEventTest, AnUnknownTagInArrayFormCarriesValuesWhereTheReaderAllowsIt) {
  const auto tree = nlohmann::json::parse(R"(["swipe", 1, 2])");
  EXPECT_EQ(*codec::from_json_value<InputEvent>(tree), InputEvent{InputEvent::Unknown{}});
  EXPECT_EQ(codec::from_json_value<InputEvent>(tree, {.fallback_takes_values = false}).error().display(),
            "invalid length 2, expected 0 elements in sequence");
  EXPECT_TRUE(
      codec::from_json_value<InputEvent>(nlohmann::json::parse(R"(["swipe"])"), {.fallback_takes_values = false}));
}

// The four modifier flags of a chord are written even when false, but key and ch appear only when
// set.
TEST(InputEventTest, WritesTheTagThenTheFieldsLeavingOutAnAbsentKeyAndCharacter) {
  EXPECT_EQ(codec::to_json(InputEvent{InputEvent::Move{.dx = -5, .dy = 3}}), R"({"t":"move","dx":-5,"dy":3})");
  EXPECT_EQ(codec::to_json(InputEvent{InputEvent::Chord{.shift = true}}),
            R"({"t":"chord","ctrl":false,"alt":false,"shift":true,"meta":false})");
  EXPECT_EQ(codec::to_json(InputEvent{InputEvent::Chord{.key = InputKey::f10, .ch = U'x'}}),
            R"({"t":"chord","ctrl":false,"alt":false,"shift":false,"meta":false,"key":"f10","ch":"x"})");
  EXPECT_EQ(codec::to_json(InputEvent{InputEvent::Unknown{}}), R"({"t":"unknown"})");
  const InputEvent media{InputEvent::Media{.key = MediaKey::volume_down}};
  EXPECT_EQ(*codec::from_json<InputEvent>(codec::to_json(media)), media);
}

TEST(NotificationPrivacyTest, WritesItsName) {
  EXPECT_EQ(codec::to_json(NotificationPrivacy::title_and_body), R"("title_and_body")");
}

}  // namespace
}  // namespace vhb::feature
