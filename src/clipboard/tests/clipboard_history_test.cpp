// The received-clipboard history: its bounds, its switch, private items.
#include "clipboard/clipboard_history.hpp"

#include <gtest/gtest.h>

#include "identity/tests/device_ids.hpp"

#include <string>
#include <vector>

namespace vhb::clipboard {
namespace {

using testing::numbered_device_id;

ClipboardItem text_item(std::string text, std::uint64_t at) {
  return {{ClipboardContent::Text{std::move(text)}}, at, false};
}

// An opaque PNG of the given size.
std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) {
  return *encode_png_rgba(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255), SIZE_MAX);
}

TEST(ClipboardHistoryTest, EntryBoundKeepsTheNewest) {
  ClipboardHistory history(50, kClipboardHistoryBytes, true);
  for (std::uint64_t i = 1; i <= 51; ++i) history.record(numbered_device_id(1), text_item("t" + std::to_string(i), i));
  const auto entries = history.entries();
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front().item.copied_at, 51u);
  EXPECT_EQ(entries.back().item.copied_at, 2u);
  ClipboardHistory zero(0, 100, true);
  zero.record(numbered_device_id(1), text_item("a", 1));
  zero.record(numbered_device_id(1), text_item("b", 2));
  ASSERT_EQ(zero.entries().size(), 1u);
  EXPECT_EQ(zero.entries()[0].item.copied_at, 2u);
}

TEST(ClipboardHistoryTest, ByteBoundNeverDropsTheNewest) {
  // Seven images of 10 MiB (not decodable, so no thumbnail): the seventh
  // pushes the total over 64 MiB and the oldest goes.
  ClipboardHistory history(50, kClipboardHistoryBytes, true);
  for (std::uint64_t i = 1; i <= 7; ++i) {
    history.record(numbered_device_id(1),
                   {{ClipboardContent::ImagePng{std::vector<std::uint8_t>(10'485'760, 0)}}, i, false});
  }
  auto entries = history.entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries.back().item.copied_at, 2u);
  EXPECT_FALSE(entries.front().thumbnail);
  ClipboardHistory small(50, 10, true);
  small.record(numbered_device_id(1), text_item("12345", 1));
  small.record(numbered_device_id(1), {{ClipboardContent::Html{"<b>x</b>", "xyz"}}, 2, false});  // 8 + 3 bytes
  entries = small.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].item.copied_at, 2u);
  EXPECT_EQ(clipboard_history_entry_bytes(entries[0]), 11u);
}

TEST(ClipboardHistoryTest, PrivateItemsAndTheSwitch) {
  ClipboardHistory history(50, kClipboardHistoryBytes, false);
  history.record(numbered_device_id(1), text_item("off", 1));
  EXPECT_TRUE(history.entries().empty());
  history.set_enabled(true);
  ClipboardItem secret = text_item("pw", 2);
  secret.sensitive = true;
  history.record(numbered_device_id(1), secret);
  EXPECT_TRUE(history.entries().empty());
  history.record(numbered_device_id(2), text_item("kept", 3));
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries()[0].from, numbered_device_id(2));
  history.set_enabled(false);
  EXPECT_TRUE(history.entries().empty());
  history.set_enabled(true);
  EXPECT_TRUE(history.entries().empty());
}

TEST(ClipboardHistoryTest, ImagesGetThumbnailsOfTheirSourceSize) {
  ClipboardHistory history(50, kClipboardHistoryBytes, true);
  history.record(numbered_device_id(1), {{ClipboardContent::ImagePng{png_of(1920, 1080)}}, 1, false});
  history.record(numbered_device_id(1), {{ClipboardContent::ImagePng{{0x89, 'P', 'N', 'G'}}}, 2, false});
  const auto entries = history.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].thumbnail);
  ASSERT_TRUE(entries[1].thumbnail);
  EXPECT_EQ(entries[1].thumbnail->width, 1920u);
  EXPECT_EQ(entries[1].thumbnail->height, 1080u);
  EXPECT_EQ(entries[1].thumbnail->thumb_width, 256u);
  EXPECT_EQ(entries[1].thumbnail->thumb_height, 144u);
}

}  // namespace
}  // namespace vhb::clipboard
