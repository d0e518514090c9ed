#include <gtest/gtest.h>

#include <string>

#include "codec/api.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/transfer_summary.hpp"

namespace vhb::transfer {
namespace {

TEST(TransferManifestTest, JsonFormIsCompactWithNullForNoModifiedTime) {
  TransferManifest m;
  m.transfer_id = "00112233445566778899aabbccddeeff";
  m.files = {FileEntry{{"Photos", "a.jpg"}, 10, 1'700'000'000}, FileEntry{{"b.txt"}, 5, std::nullopt}};
  m.total_size = 15;
  m.chunk_size = 1'048'576;
  m.created_at = 9;
  const std::string zero = "AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A";
  EXPECT_EQ(codec::to_json(m),
            R"({"transfer_id":"00112233445566778899aabbccddeeff","source_device":")" + zero +
                R"(","target_device":")" + zero +
                R"(","files":[{"path":["Photos","a.jpg"],"size":10,"modified":1700000000},{"path":["b.txt"],"size":5,"modified":null}],"total_size":15,"chunk_size":1048576,"hash_algorithm":"blake3","created_at":9})");
  const auto back = codec::from_cbor<TransferManifest>(codec::to_cbor(m));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(m.files[0].joined_path(), "Photos/a.jpg");
  EXPECT_EQ(m.files[0].file_name(), "a.jpg");
  EXPECT_EQ(FileEntry{}.file_name(), "");
}

TEST(TransferManifestTest, MissingSizeIsRefusedAndMissingModifiedIsNone) {
  const auto no_modified = codec::from_json<FileEntry>(R"({"path":["a"],"size":1})");
  ASSERT_TRUE(no_modified);
  EXPECT_FALSE(no_modified->modified);
  const auto no_size = codec::from_json<FileEntry>(R"({"path":["a"]})");
  ASSERT_FALSE(no_size);
  EXPECT_TRUE(no_size.error().display().starts_with("missing field `size`"));
}

TEST(TransferSummaryTest, WritesAllSixKeys) {
  const TransferSummary s{.transfer_id = "t", .files = 2, .bytes = 30, .resumed_bytes = 0, .elapsed_ms = 4,
                          .saved_paths = {}};
  EXPECT_EQ(codec::to_json(s),
            R"({"transfer_id":"t","files":2,"bytes":30,"resumed_bytes":0,"elapsed_ms":4,"saved_paths":[]})");
}

TEST(TransferProgressTest, DirectionIsWrittenByName) {
  TransferProgress p;
  p.direction = TransferDirection::receive;
  const std::string json = codec::to_json(p);
  EXPECT_NE(json.find(R"("direction":"receive")"), std::string::npos) << json;
  const auto back = codec::from_json<TransferProgress>(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace vhb::transfer
