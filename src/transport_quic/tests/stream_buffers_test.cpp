// The stream buffers on our side of ngtcp2: bytes handed over stay where
// they are until acknowledged, and come out in order.
#include "transport_quic/stream_buffers.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "rt/heap_trim.hpp"

namespace vhb::transport_quic {
namespace {

std::vector<std::uint8_t> counting(std::size_t from, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((from + i) * 31 + 7);
  return v;
}

// Takes up to `max` unsent bytes the way the packet writer does.
std::vector<std::uint8_t> take(SendBuffer& b, std::size_t max, std::vector<const std::uint8_t*>* pointers = nullptr) {
  std::array<ngtcp2_vec, 16> vecs{};
  std::uint64_t covered = 0;
  const std::size_t n = b.unsent_vecs(vecs.data(), vecs.size(), covered);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n && out.size() < max; ++i) {
    const std::size_t len = std::min<std::size_t>(vecs[i].len, max - out.size());
    if (pointers) pointers->push_back(vecs[i].base);
    out.insert(out.end(), vecs[i].base, vecs[i].base + len);
  }
  b.mark_sent(out.size());
  return out;
}

struct SendCase {
  const char* name;
  std::vector<std::size_t> writes;  // sizes handed over, in order
  std::size_t packet;               // bytes taken per packet
  bool shared_every_other = false;  // every other write shared, not copied
};

class SendBufferShapeTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendBufferShapeTest, HandsOutEveryByteOnceAndInOrder) {
  const auto& c = GetParam();
  SendBuffer b;
  std::size_t total = 0;
  for (std::size_t i = 0; i < c.writes.size(); ++i) {
    const std::size_t n = c.writes[i];
    if (c.shared_every_other && i % 2 == 1) {
      b.append_shared(rt::Bytes(counting(total, n)));
    } else {
      b.append(counting(total, n));
    }
    total += n;
  }
  EXPECT_EQ(b.unsent(), total);
  EXPECT_EQ(b.held(), total);
  std::vector<std::uint8_t> all;
  while (b.unsent() > 0) {
    auto part = take(b, c.packet);
    ASSERT_FALSE(part.empty());
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all, counting(0, total));
  EXPECT_EQ(b.held(), total);
  EXPECT_EQ(b.acknowledge_to(total / 2), total / 2);
  EXPECT_EQ(b.held(), total - total / 2);
  EXPECT_EQ(b.acknowledge_to(total / 2), 0u);  // nothing new
  EXPECT_EQ(b.acknowledge_to(total), total - total / 2);
  EXPECT_EQ(b.held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SendBufferShapeTest,
    ::testing::Values(SendCase{"one_small_write", {5}, 1200},
                      SendCase{"many_small_writes", std::vector<std::size_t>(900, 7), 1200},
                      SendCase{"block_sized_writes", {65536, 65536, 65536}, 1452},
                      SendCase{"odd_sizes_across_blocks", {4095, 4097, 70000, 1, 65535, 300000}, 1452},
                      SendCase{"packets_larger_than_blocks", {200000, 3}, 100000},
                      SendCase{"shared_between_copied", {5, 70000, 9, 65536, 1, 300000, 7}, 1452, true},
                      SendCase{"small_shared_writes", std::vector<std::size_t>(400, 13), 1200, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendBufferTest, BytesHandedOverDoNotMoveWhileMoreIsAppended) {
  SendBuffer b;
  b.append(counting(0, 3000));
  std::vector<const std::uint8_t*> pointers;
  auto first = take(b, 3000, &pointers);
  ASSERT_EQ(pointers.size(), 1u);
  const std::uint8_t* where = pointers[0];
  b.append(counting(3000, 200000));
  // Still the same bytes at the same place, as ngtcp2 may retransmit from there.
  EXPECT_EQ(std::vector<std::uint8_t>(where, where + 3000), counting(0, 3000));
  auto rest = take(b, 1 << 20);
  EXPECT_EQ(rest, counting(3000, 200000));
  EXPECT_EQ(b.clear(), 203000u);
  EXPECT_EQ(b.held(), 0u);
}

TEST(SendBufferTest, AcknowledgedBytesBeyondWhatWasSentAreIgnored) {
  SendBuffer b;
  b.append(counting(0, 100));
  take(b, 40);
  EXPECT_EQ(b.acknowledge_to(100), 40u);
  EXPECT_EQ(b.held(), 60u);
}

TEST(RecvBufferTest, ReadsComeOutInOrderWhateverTheSizes) {
  RecvBuffer r;
  std::size_t total = 0;
  for (std::size_t n : {1u, 1452u, 65536u, 70000u, 3u}) {
    r.push(counting(total, n));
    total += n;
  }
  EXPECT_EQ(r.size(), total);
  std::vector<std::uint8_t> all;
  std::vector<std::uint8_t> buf(10007);
  while (!r.empty()) {
    const std::size_t n = r.read(buf);
    ASSERT_GT(n, 0u);
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(all, counting(0, total));
  r.push(counting(0, 10));
  EXPECT_EQ(r.clear(), 10u);
  EXPECT_TRUE(r.empty());
}

TEST(RecvBufferTest, InterleavedPushesAndReadsKeepTheOrder) {
  RecvBuffer r;
  std::size_t pushed = 0;
  std::size_t read = 0;
  std::vector<std::uint8_t> buf(777);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = 100 + static_cast<std::size_t>(round) * 37 % 3000;
    r.push(counting(pushed, n));
    pushed += n;
    const std::size_t got = r.read(buf);
    ASSERT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got)),
              counting(read, got));
    read += got;
  }
  EXPECT_EQ(r.size(), pushed - read);
}

// ---- what the buffers hold, in bytes of storage --------------------------------------

struct HoldCase {
  const char* name;
  std::vector<std::size_t> pushes;  // sizes delivered (received) or handed over (sent), in order
};

class BufferStorageTest : public ::testing::TestWithParam<HoldCase> {};

// Storage follows the bytes held: never more than twice as much plus one
// smallest chunk, and all of it counted into the gauge.
TEST_P(BufferStorageTest, StorageFollowsTheBytesHeldAndIsCountedIntoTheGauge) {
  auto gauge = std::make_shared<MemoryGauge>();
  {
    RecvBuffer r(gauge);
    SendBuffer b(gauge);
    std::size_t total = 0;
    for (std::size_t n : GetParam().pushes) {
      r.push(counting(total, n));
      b.append(counting(total, n));
      total += n;
      EXPECT_LE(r.allocated(), 2 * r.size() + kSmallestStreamChunk) << "after " << total;
      EXPECT_LE(b.allocated(), 2 * b.held() + kSmallestStreamChunk) << "after " << total;
      EXPECT_EQ(gauge->bytes(), r.allocated() + b.allocated());
    }
    // Read and acknowledged: what is left is at most the chunk being filled.
    std::vector<std::uint8_t> sink(total);
    EXPECT_EQ(r.read(sink), total);
    EXPECT_LE(r.allocated(), kStreamBlockSize);
    take(b, total);
    b.acknowledge_to(total);
    EXPECT_LE(b.allocated(), kStreamBlockSize);
    EXPECT_EQ(gauge->bytes(), r.allocated() + b.allocated());
    r.clear();
    b.clear();
    EXPECT_EQ(r.allocated(), 0u);
    EXPECT_EQ(b.allocated(), 0u);
    EXPECT_EQ(gauge->bytes(), 0u);
  }
  EXPECT_EQ(gauge->bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BufferStorageTest,
                         ::testing::Values(HoldCase{"one_byte", {1}}, HoldCase{"a_handshake", {32, 1200, 96}},
                                           HoldCase{"many_single_bytes", std::vector<std::size_t>(3000, 1)},
                                           HoldCase{"packets", std::vector<std::size_t>(200, 1452)},
                                           HoldCase{"bulk", {65536, 200000, 3, 70000}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BufferStorageTest, AOneByteStreamHoldsTheSmallestChunk) {
  auto gauge = std::make_shared<MemoryGauge>();
  RecvBuffer r(gauge);
  r.push(counting(0, 1));
  EXPECT_EQ(r.allocated(), kSmallestStreamChunk);
  EXPECT_EQ(gauge->bytes(), kSmallestStreamChunk);
}

TEST(BufferStorageTest, ADrainedBufferStartsSmallAgain) {
  RecvBuffer r;
  std::vector<std::uint8_t> sink(1 << 20);
  r.push(counting(0, 500000));
  EXPECT_EQ(r.read(sink), 500000u);
  r.clear();
  r.push(counting(0, 10));
  EXPECT_EQ(r.allocated(), kSmallestStreamChunk);
}

}  // namespace
}  // namespace vhb::transport_quic

namespace vhb::transport_quic {
namespace {

// A bulk stream's blocks stay in the thread's pool for the next streams,
// and go when the heap is trimmed after the transfers, as the trim finds
// them on the thread.
TEST(BufferStorageTest, PooledBlocksGoWhenTheHeapIsTrimmed) {
  rt::release_kept_memory();
  ASSERT_EQ(pooled_stream_blocks(), 0u);
  {
    SendBuffer send;
    const std::vector<std::uint8_t> bytes(8 * kStreamBlockSize, 1);
    send.append(bytes);
  }
  EXPECT_GT(pooled_stream_blocks(), 0u) << "the cleared stream's blocks wait for the next one";
  rt::release_kept_memory();
  EXPECT_EQ(pooled_stream_blocks(), 0u);
}

}  // namespace
}  // namespace vhb::transport_quic
