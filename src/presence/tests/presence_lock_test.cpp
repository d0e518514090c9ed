#include "presence/presence_lock.hpp"

#include <gtest/gtest.h>

#include "identity/tests/device_ids.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::presence {
namespace {

TEST(PresenceLock, SavedSettingLoadsBackAsTwoSpaceIndentedJson) {
  testing::TempDir dir;
  const PresenceLock setting{testing::filled_device_id(7), 30};
  ASSERT_TRUE(save_presence_lock(dir.path(), setting));
  EXPECT_EQ(testing::read_file(dir / "presence.json"), "{\n  \"device\": \"" +
                                                           identity::encode_device_id(testing::filled_device_id(7)) +
                                                           "\",\n  \"grace_secs\": 30\n}");
  EXPECT_EQ(load_presence_lock(dir.path()), setting);
  // Replaced whole, through a temporary file that does not stay behind.
  ASSERT_TRUE(save_presence_lock(dir.path(), PresenceLock{testing::filled_device_id(9), 3600}));
  EXPECT_EQ(load_presence_lock(dir.path()), (PresenceLock{testing::filled_device_id(9), 3600}));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(PresenceLock, ClearingDeletesTheFileAndAMissingFileIsFine) {
  testing::TempDir dir;
  EXPECT_TRUE(save_presence_lock(dir.path(), std::nullopt));
  ASSERT_TRUE(save_presence_lock(dir.path(), PresenceLock{testing::filled_device_id(1), 10}));
  EXPECT_TRUE(save_presence_lock(dir.path(), std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(dir / "presence.json"));
  EXPECT_FALSE(load_presence_lock(dir.path()));
}

TEST(PresenceLock, MalformedFilesReadAsNoSetting) {
  testing::TempDir dir;
  const std::string id = identity::encode_device_id(testing::filled_device_id(3));
  struct Case {
    std::string content;
    bool loads;
  };
  const Case cases[] = {
      {R"({"device": ")" + id + R"(", "grace_secs": 60})", true},
      {R"({"grace_secs": 60, "note": {"x": [1]}, "device": ")" + id + R"("})", true},
      {R"({"device": ")" + id +
           R"(", "grace_secs": 60}  )"
           "\n",
       true},
      {R"({"device": ")" + id + R"("})", false},
      {R"({"device": ")" + id + R"(", "grace_secs": -5})", false},
      {R"({"device": ")" + id + R"(", "grace_secs": "60"})", false},
      {R"({"device": ")" + id + R"(", "grace_secs": 1.5})", false},
      {R"({"device": "not-a-device", "grace_secs": 60})", false},
      {R"({"device": ")" + id + R"(", "grace_secs": 60} x)", false},
      {R"({"device": ")" + id + R"(", "grace_secs": 60, "grace_secs": 61})", false},
      {"", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / "presence.json", c.content);
    EXPECT_EQ(load_presence_lock(dir.path()).has_value(), c.loads) << c.content;
  }
  EXPECT_FALSE(load_presence_lock(dir / "missing"));
}

TEST(PresenceLock, WriteFailuresAreReturned) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "x");
  auto r = save_presence_lock(dir / "file", PresenceLock{testing::filled_device_id(1), 10});
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace vhb::presence
