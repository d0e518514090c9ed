/*
 * Fixes the JSON text of the manifest, the summary, the history record and the progress record,
 * including key order and how absent values are written, and checks that encoded values read back
 * equal. Each test builds its own value and passes it through the codec, so the tests share no
 * state. Reading is tried from JSON text, from an already parsed JSON value and from CBOR.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "codec/api.hpp"
#include "transfer/transfer_manifest.hpp"
#include "transfer/transfer_progress.hpp"
#include "transfer/transfer_record.hpp"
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
  // The text of a device id left at its default, as both ids of this manifest are.
  const std::string zero = "AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A";
  EXPECT_EQ(
      codec::to_json(m),
      R"({"transfer_id":"00112233445566778899aabbccddeeff","source_device":")" + zero + R"(","target_device":")" +
          zero +
          R"(","files":[{"path":["Photos","a.jpg"],"size":10,"modified":1700000000},{"path":["b.txt"],"size":5,"modified":null}],"total_size":15,"chunk_size":1048576,"hash_algorithm":"blake3","created_at":9})");
  const auto back = codec::from_cbor<TransferManifest>(codec::to_cbor(m));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(m.files[0].joined_path(), "Photos/a.jpg");
  EXPECT_EQ(m.files[0].file_name(), "a.jpg");
  // An entry without path components gives an empty name; there is no last component to take.
  EXPECT_EQ(FileEntry{}.file_name(), "");
}

// A missing `modified` reads like null, while `size` has no default. Only the start of the error
// text is compared, so whatever the JSON reader appends does not matter.
TEST(TransferManifestTest, MissingSizeIsRefusedAndMissingModifiedIsNone) {
  const auto no_modified = codec::from_json<FileEntry>(R"({"path":["a"],"size":1})");
  ASSERT_TRUE(no_modified);
  EXPECT_FALSE(no_modified->modified);
  const auto no_size = codec::from_json<FileEntry>(R"({"path":["a"]})");
  ASSERT_FALSE(no_size);
  EXPECT_TRUE(no_size.error().display().starts_with("missing field `size`"));
}

// The zero resumed_bytes and the empty saved_paths are written out, not dropped.
TEST(TransferSummaryTest, WritesAllSixKeys) {
  const TransferSummary s{.transfer_id = "t",
                          .files = 2,
                          .bytes = 30,
                          .resumed_bytes = 0,
                          .elapsed_ms = 4,
                          .saved_paths = {}};
  EXPECT_EQ(codec::to_json(s),
            R"({"transfer_id":"t","files":2,"bytes":30,"resumed_bytes":0,"elapsed_ms":4,"saved_paths":[]})");
}

TEST(TransferRecordTest, TheHistoryFileFormsReadBack) {
  TransferRecord r;
  r.id = "h1";
  r.transfer_id = "t";
  r.direction = TransferDirection::receive;
  r.peer_name = "Pixel";
  r.files = {{"a.txt", "D:/in/a.txt", 3}};
  r.file_count = 1;
  r.bytes = 3;
  r.status = TransferStatus::cancelled;
  // Without an error the key is left out; the record reads back alike.
  const std::string text = codec::to_json(r);
  EXPECT_EQ(text.find("\"error\""), std::string::npos) << text;
  EXPECT_EQ(*codec::from_json<TransferRecord>(text), r);
  r.error = "peer went away";
  EXPECT_EQ(*codec::from_json<TransferRecord>(codec::to_json(r)), r);
  // The positional form: 13 values (a failed record's bytes_done may follow),
  // or a refusal naming the record's size.
  const auto arrayed = codec::from_json_value<TransferRecord>(nlohmann::json::parse(
      R"(["h1","t","receive","AAAAA-AAAAA-AAAAA-AAAAA-AAAAA-A","Pixel",[["a.txt","D:/in/a.txt",3]],1,3,"cancelled",)"
      R"("peer went away",0,0,0])"));
  ASSERT_TRUE(arrayed) << arrayed.error().display();
  // `r` still has the error set above, which is the tenth value of the array. The three zeros
  // match fields that `r` leaves at their defaults, and the absent 14th value leaves bytes_done at
  // its default.
  EXPECT_EQ(*arrayed, r);
  // Names the full count of 14 in its refusal, although 13 values are enough to read a record.
  const auto short_one = codec::from_json_value<TransferRecord>(nlohmann::json::parse(R"(["h1","t","send"])"));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().display(), "invalid length 3, expected struct TransferRecord with 14 elements");
  // A failed record keeps how far it got.
  r.status = TransferStatus::failed;
  // 2 of the record's 3 bytes; the comparison below fails if the key is lost on the way.
  r.bytes_done = 2;
  EXPECT_EQ(*codec::from_json<TransferRecord>(codec::to_json(r)), r);
}

// The enumerator is stored as a word, so reordering the enum does not change stored text. The
// round trip covers the other fields.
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
