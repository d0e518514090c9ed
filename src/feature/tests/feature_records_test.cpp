#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api.hpp"
#include "feature/camera_params.hpp"
#include "feature/input_event.hpp"
#include "feature/notification.hpp"

namespace vhb::feature {
namespace {

TEST(NotificationTest, OnlyAppAppIdAndPostedAtAreRequired) {
  const auto read = codec::from_json<Notification>(R"({"app":"Mail","app_id":"org.mail","posted_at":5})");
  ASSERT_TRUE(read) << read.error().display();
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
    EXPECT_TRUE(read.error().display().starts_with(c.text)) << read.error().display();
  }
}

TEST(NotificationTest, ArrayFormFillsTheTrailingFields) {
  const auto read = codec::from_json<Notification>(R"(["Mail","org.mail",null,null,5])");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (Notification{.app = "Mail", .app_id = "org.mail", .posted_at = 5}));
}

TEST(NotificationTest, WritesFieldsInOrderAndLeavesOutAnAbsentCategory) {
  Notification n{.app = "Mail", .app_id = "org.mail", .title = "Hi", .posted_at = 7, .can_reply = true};
  EXPECT_EQ(codec::to_json(n),
            R"({"app":"Mail","app_id":"org.mail","title":"Hi","body":null,"posted_at":7,"key":null,"can_reply":true})");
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
  EXPECT_EQ(InputEvent::tag_index("chord"), 7U);
  EXPECT_EQ(InputEvent::tag_index("swipe"), 9U);
  EXPECT_EQ(media_key_from_name("rewind"), MediaKey::unknown);
  EXPECT_EQ(media_key_from_name("mute"), MediaKey::mute);
  EXPECT_EQ(codec::wire_name(InputKey::delete_), "delete");
}

TEST(CameraParamsTest, DefaultsAre1280At15) {
  EXPECT_EQ(CameraParams{}, (CameraParams{.max_width = 1280, .fps = 15}));
}

}  // namespace
}  // namespace vhb::feature
