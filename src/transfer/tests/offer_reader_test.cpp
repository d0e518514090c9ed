// The first message of a transfer stream: an offer decoded on the workers and
// counted against the offer budget, one past it read through record by
// record and refused with the stream still in step; other first messages
// as they came.
#include "transfer/offer_reader.hpp"

#include <gtest/gtest.h>

#include "codec/api.hpp"
#include "identity/tests/device_ids.hpp"
#include "rt/spawn.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "transfer/tests/receive_test_support.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer::test {
namespace {

using protocol::MessageType;
using Kind = FirstMessageError::Kind;

// An offer whose manifest takes many records: `files` entries with long names.
TransferManifest large_manifest(std::size_t files) {
  // The index makes the names distinct, and the 200 added letters make the encoded list long
  // without needing large files.
  std::vector<TestFile> list;
  for (std::size_t i = 0; i < files; ++i) list.push_back({{"big", std::to_string(i) + std::string(200, 'n')}, "x"});
  return manifest_of(list);
}

class OfferReaderTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  session::test::StreamPair pair = session::test::stream_pair(8 << 20, 0);
  identity::DeviceId peer = testing::filled_device_id(1);

  // The pool is joined while the other members still exist, since a worker may be busy with work
  // started by a read.
  void TearDown() override { pool.join(); }

  // Writes on side a of the pair; read() takes from side b. Each call runs until its operation is
  // complete, so tests can send several messages first and read them afterwards.
  void send(MessageType type, std::vector<std::uint8_t> payload) {
    auto sent = testing::block_on_real(ioc, pair.a.writer().send_payload(type, std::move(payload)));
    ASSERT_TRUE(sent);
  }
  // The budget may be null, in which case the offer is counted against nothing.
  boost::system::result<FirstTransferMessage, FirstMessageError> read(OfferBudget* budget) {
    return testing::block_on_real(ioc, read_first_transfer_message(pair.b.reader(), budget, peer, pool));
  }
};

TEST_F(OfferReaderTest, AnOfferIsDecodedAndHoldsItsSizeUntilDropped) {
  auto budget = OfferBudget::create(4 << 20, 8 << 20);
  const auto manifest = large_manifest(3000);  // about 650 kB: eleven records
  const auto payload = codec::to_cbor(manifest);
  send(MessageType::FileOffer, payload);
  auto first = read(budget.get());
  ASSERT_TRUE(first) << display(first.error());
  EXPECT_EQ(first->type, MessageType::FileOffer);
  ASSERT_TRUE(first->manifest);
  EXPECT_EQ(**first->manifest, manifest);
  EXPECT_GT(budget->held_by(peer), payload.size());  // the whole message, envelope and all
  // The budget is given back by dropping the hold, not by the end of the read, so a caller keeps
  // the hold for as long as it keeps the manifest.
  first->hold.reset();
  EXPECT_EQ(budget->held(), 0u);
}

TEST_F(OfferReaderTest, AnOfferPastTheBudgetIsReadThroughAndTheStreamStaysInStep) {
  struct Case {
    const char* name;
    std::size_t per_peer;
    std::size_t per_node;
    std::size_t held_by_another;  // of the node's budget
  };
  for (const Case& c :
       {Case{"past the peer's", 256 << 10, 8 << 20, 0}, Case{"past the node's", 4 << 20, 1 << 20, 600 << 10}}) {
    // A new pair for each case keeps bytes left by one from reaching the next.
    pair = session::test::stream_pair(8 << 20, 0);
    auto budget = OfferBudget::create(c.per_peer, c.per_node);
    // The hold has to live through the reads below. In the second case it takes 600 KiB of 1 MiB
    // and leaves 424 KiB, too little for an offer of about 650 kB, though the peer's own limit
    // would allow it. In the first case it takes 0, which succeeds.
    auto other = budget->try_take(testing::filled_device_id(9), c.held_by_another);
    ASSERT_TRUE(other) << c.name;
    send(MessageType::FileOffer, codec::to_cbor(large_manifest(3000)));
    // Sent before the offer is read, so it already waits behind the refused records. If the reader
    // stopped early, the next read would start inside the offer.
    send(MessageType::FileLane, codec::to_cbor(FileLane{"ab", 1}));
    auto first = read(budget.get());
    ASSERT_FALSE(first) << c.name;
    EXPECT_EQ(first.error().kind, Kind::over_budget) << c.name;
    EXPECT_EQ(display(first.error()), "rejected by receiver: " + std::string(kOfferBudgetRefusal)) << c.name;
    // Whatever was taken while the offer came in has been given back by the time it is refused.
    EXPECT_EQ(budget->held_by(peer), 0u) << c.name;
    // What follows the refused offer is read as it came.
    auto next = read(budget.get());
    ASSERT_TRUE(next) << c.name << ": " << display(next.error());
    EXPECT_EQ(next->type, MessageType::FileLane) << c.name;
    EXPECT_EQ(codec::from_cbor<FileLane>(next->payload)->lane, 1) << c.name;
    EXPECT_FALSE(next->hold) << c.name;
  }
}

TEST_F(OfferReaderTest, AManifestThatDoesNotDecodeAndAStreamThatEnds) {
  // A single byte 0x01 is the integer 1 in CBOR: well formed, but no map, so decoding fails on the
  // type.
  send(MessageType::FileOffer, {0x01});
  auto bad = read(nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::decode);
  EXPECT_EQ(display(bad.error()), "session: protocol: decode: invalid type: integer `1`, expected map");
  // Closing the sending side between messages gives the kind "ended", which callers can tell from
  // a broken message.
  ASSERT_TRUE(testing::block_on_real(ioc, pair.a.finish()));
  auto ended = read(nullptr);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, Kind::ended);
}

TEST(OfferBudget, PerPeerAndPerNode) {
  auto budget = OfferBudget::create(10, 15);
  const auto a = testing::filled_device_id(1);
  const auto b = testing::filled_device_id(2);
  auto a1 = budget->try_take(a, 6);
  ASSERT_TRUE(a1);
  // 6 + 5 would be 11 of a's 10. The refused attempt takes nothing, so the 4 below still fit.
  EXPECT_FALSE(budget->try_take(a, 5)) << "past a's own";
  auto a2 = budget->try_take(a, 4);
  ASSERT_TRUE(a2);
  // Device b is within its own 10, but the node already holds 10 of 15 and 6 more would make 16.
  EXPECT_FALSE(budget->try_take(b, 6)) << "past the node's";
  auto b1 = budget->try_take(b, 5);
  ASSERT_TRUE(b1);
  EXPECT_EQ(budget->held(), 15u);
  // Releasing a's 6 brings the node from 15 down to 9, which makes room for b's second 5.
  a1.reset();
  EXPECT_EQ(budget->held_by(a), 4u);
  auto b2 = budget->try_take(b, 5);
  ASSERT_TRUE(b2);
  EXPECT_EQ(budget->held_by(b), 10u);
}

}  // namespace
}  // namespace vhb::transfer::test
