/*
 * Checks the bookkeeping of received chunks: a set that keeps a watermark plus the chunks
 * scattered above it, and the per-file states built from a manifest and the chunk counts of a
 * journal.
 */
#include "transfer/inbound_file_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vhb::transfer {
namespace {

TEST(ChunkSetTest, WatermarkRisesOverGapsAsTheyFill) {
  // Starting at 2 means that chunks 0 and 1 are already held.
  ChunkSet s(2);
  EXPECT_TRUE(s.contains(1));
  EXPECT_FALSE(s.insert(1));  // below the watermark
  EXPECT_TRUE(s.insert(4));
  EXPECT_FALSE(s.insert(4));
  EXPECT_TRUE(s.insert(5));
  EXPECT_EQ(s.watermark(), 2U);
  EXPECT_EQ(s.scattered(), 2U);
  EXPECT_FALSE(s.contains(3));
  EXPECT_TRUE(s.insert(2));
  EXPECT_EQ(s.watermark(), 3U);
  // Chunk 3 closes the gap before 4 and 5, so the watermark jumps from 3 to 6 and nothing stays
  // scattered.
  EXPECT_TRUE(s.insert(3));
  EXPECT_EQ(s.watermark(), 6U);
  EXPECT_EQ(s.scattered(), 0U);
  EXPECT_TRUE(s.contains(5));
  EXPECT_FALSE(s.contains(6));
}

TEST(InboundFileStateTest, RemainingChunksFromTheJournal) {
  TransferManifest m;
  m.chunk_size = 10;
  m.files = {FileEntry{{"a"}, 25, {}}, FileEntry{{"b"}, 30, {}}, FileEntry{{"c"}, 30, {}}, FileEntry{{"d"}, 0, {}},
             FileEntry{{"e"}, 11, {}}};
  // File "a" has 25 bytes, so 3 chunks, of which 1 is done and 2 remain. Counts past the end, 9 of
  // 3 and 4 of 0, give 0 remaining instead of wrapping around.
  const std::vector<std::uint64_t> done = {1, 3, 9, 4};  // the last file has no count: 0
  const auto states = build_inbound_file_states(m, done);
  ASSERT_EQ(states.size(), 5U);
  const std::vector<std::uint64_t> remaining = {2, 0, 0, 0, 2};
  const std::vector<std::uint64_t> first = {1, 3, 9, 4, 0};
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i].remaining, remaining[i]) << i;
    EXPECT_EQ(states[i].first_chunk, first[i]) << i;
    EXPECT_EQ(states[i].received.watermark(), first[i]) << i;
    EXPECT_FALSE(states[i].expected_hash || states[i].opened || states[i].finishing || states[i].arrived_small);
  }
  EXPECT_EQ(part_file_path("/j", 12), std::filesystem::path("/j/12.part"));
}

}  // namespace
}  // namespace vhb::transfer
