/*
 * Plays the sending side of a file transfer message by message and checks what the receiver
 * answers, publishes and writes to disk. Most tests send prepared messages from alpha to beta over
 * a session between two nodes and fold the answers into one line of words. They subscribe to
 * beta's events before the exchange, because the outcome is read from that receiver afterwards.
 * The last test leaves the nodes out and runs the file receiver directly over a pair of streams.
 */
#include "node/transfer_feature.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api.hpp"
#include "node/tests/node_fixture.hpp"
#include "session/feature_stream.hpp"
#include "session/tests/session_test_support.hpp"
#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/chunk_codec.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::node::test {
namespace {

using protocol::Capability;
using protocol::MessageType;

// A message already encoded, so a test can send any body, including one that the receiver must
// refuse.
struct Sent {
  MessageType ty;
  std::vector<std::uint8_t> payload;
};

// A view, not a copy: the string has to outlive every use of the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class FileTransferStreams : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    // A fatal failure in the base only returns from the base's function, so without this check the
    // next line could use a node that was never started.
    if (HasFatalFailure()) return;
    // With Allow the offers are taken without a question to the user, so the answers depend on the
    // messages alone.
    ASSERT_TRUE(b.node->set_grant(a.info.device_id, Capability::FileTransfer, trust::Grant::Allow));
  }

  // Opens a file_transfer stream from alpha to beta, sends `first` then,
  // once answered, `rest`; what beta answered, one word each.
  std::string exchange(Sent first, std::vector<Sent> rest) {
    // Failures to connect or to open the stream come back as text too, so a comparison that fails
    // prints the reason.
    auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::FileTransfer));
    if (!session) return "connect: " + session.error().display();
    return testing::block_on_real(ioc, [](session::Session s, Sent first, std::vector<Sent> rest) -> rt::Task<std::string> {
      std::string seen;
      auto stream = co_await session::open_feature_stream(s, Capability::FileTransfer);
      if (!stream) co_return "open: " + stream.error().display();
      (void)co_await stream->writer().send_payload(first.ty, std::move(first.payload));
      // Reads until the stream ends or fails. An accepted offer of one small file would give
      // "FileAccept FileVerified Ack end", while a refused one gives just "error(...)".
      for (;;) {
        auto next = co_await stream->recv_envelope();
        if (!next) co_return seen + "error(" + next.error().display() + ")";
        if (!*next) co_return seen + "end";
        seen += std::string(protocol::message_kind_name((*next)->ty)) + " ";
        // The file data waits for the acceptance, so after a refusal none of it is sent.
        if ((*next)->ty == MessageType::FileAccept) {
          for (auto& m : rest) (void)co_await stream->writer().send_payload(m.ty, std::move(m.payload));
        }
      }
    }(*session, std::move(first), std::move(rest)));
  }

  // Waits for the first event of the wanted kind and returns all of that kind drained by then.
  // Events of other kinds are discarded, so the same receiver cannot be asked for them later.
  template <class T>
  std::vector<T> events_of(rt::BroadcastReceiver<NodeEvent>& events) {
    std::vector<T> out;
    testing::run_until_real(ioc, [&] {
      for (auto& e : drain(events))
        if (auto* v = std::get_if<T>(&e.value)) out.push_back(*v);
      return !out.empty();
    });
    return out;
  }
};

TEST_F(FileTransferStreams, AnOfferIsReceivedIntoTheDownloadFolder) {
  // Cut at 16,384 bytes this makes three chunks, of 16,384, 16,384 and 7,232 bytes, so the last
  // one is short.
  const std::string big(40'000, 'b');
  const std::string small = "small";
  transfer::TransferManifest m;
  m.transfer_id = std::string(32, 'e');
  m.source_device = a.info.device_id;
  m.target_device = b.info.device_id;
  m.files = {transfer::FileEntry{{"folder", "big.txt"}, big.size(), 1}, transfer::FileEntry{{"small.txt"}, 5, 2}};
  // Both files together, 40,005 bytes.
  m.total_size = big.size() + small.size();
  m.chunk_size = 16'384;
  std::vector<Sent> rest;
  // Files are named by their position in the manifest. The second one is sent first here, so the
  // receiver cannot rely on manifest order.
  rest.push_back({MessageType::FileSmall, transfer::encode_file_small(
                                              {1, transfer::chunk_hash(bytes_of(small)), transfer::ByteView(bytes_of(small))})});
  for (std::uint64_t i = 0; i < 3; ++i) {
    // substr stops at the end of the string, which gives the short last piece. The piece needs a
    // name because bytes_of only points into it while the chunk is encoded.
    const std::string piece = big.substr(i * 16'384, 16'384);
    rest.push_back({MessageType::FileChunk,
                    transfer::encode_file_chunk({0, i, transfer::chunk_hash(bytes_of(piece)),
                                                 transfer::ByteView(bytes_of(piece)), transfer::kCodecRaw})});
  }
  // This hash covers the whole file, where each chunk carried the hash of its own piece.
  rest.push_back({MessageType::FileEnd, codec::to_cbor(transfer::FileEnd{0, transfer::chunk_hash(bytes_of(big))})});
  // 0xF6 is null in CBOR: the message has no content, but its body is still a valid value.
  rest.push_back({MessageType::TransferComplete, {0xF6}});
  auto events = b.node->subscribe();
  const auto seen = exchange({MessageType::FileOffer, codec::to_cbor(m)}, std::move(rest));
  // One FileVerified for each file, then an Ack once the transfer is complete.
  EXPECT_EQ(seen, "FileAccept FileVerified FileVerified Ack end");
  const auto done = events_of<NodeEvent::TransferDone>(events);
  ASSERT_EQ(done.size(), 1U);
  EXPECT_TRUE(done[0].incoming);
  EXPECT_EQ(done[0].peer, a.info.device_id);
  EXPECT_EQ(done[0].report.files, 2U);
  const auto download = b.node->config.download_dir;
  EXPECT_EQ(testing::read_file(download / "folder" / "big.txt"), big);
  EXPECT_EQ(testing::read_file(download / "small.txt"), small);
}

TEST_F(FileTransferStreams, ALaneForNoTransferIsRefused) {
  auto events = b.node->subscribe();
  const auto seen =
      exchange({MessageType::FileLane, codec::to_cbor(transfer::FileLane{std::string(32, 'f'), 1})}, {});
  // The peer gets a shorter text than the local event below, which keeps the receiver's own
  // wording.
  EXPECT_EQ(seen, "error(peer error BadRequest: no such transfer)");
  const auto failed = events_of<NodeEvent::TransferFailed>(events);
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].error, "protocol: lane for unknown transfer");
  EXPECT_EQ(failed[0].transfer_id, std::string(32, 'f'));
  EXPECT_TRUE(failed[0].incoming);
}

TEST_F(FileTransferStreams, AnOfferFromAnotherDeviceIdIsRefused) {
  transfer::TransferManifest m;
  m.transfer_id = std::string(32, 'e');
  m.source_device = b.info.device_id;  // not the session's peer
  m.target_device = b.info.device_id;
  m.files = {transfer::FileEntry{{"x"}, 1, std::nullopt}};
  m.total_size = 1;
  m.chunk_size = 16'384;
  auto events = b.node->subscribe();
  const auto seen = exchange({MessageType::FileOffer, codec::to_cbor(m)}, {});
  // Alpha opened the session but the manifest names beta as its source, so the offer fails before
  // any FileAccept.
  EXPECT_EQ(seen, "error(peer error BadRequest: invalid manifest: device ids do not match the session)");
  const auto failed = events_of<NodeEvent::TransferFailed>(events);
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].error, "invalid manifest: device ids do not match the session");
  // The event carries the id from the refused manifest, so the failure can be matched to its
  // offer.
  EXPECT_EQ(failed[0].transfer_id, std::string(32, 'e'));
}

// Ra Ruda pushes: one lane only, the saved paths handed back.
TEST(DropFileReceiver, ReceivesOnOneLaneIntoTheGivenFolder) {
  boost::asio::io_context ioc;
  rt::WorkerPool pool(2);
  vhb::testing::TempDir temp;
  const std::string content = "ra ruda";
  transfer::TransferManifest m;
  m.transfer_id = std::string(32, 'd');
  m.source_device.bytes.fill(1);
  m.target_device.bytes.fill(2);
  m.files = {transfer::FileEntry{{"note.txt"}, content.size(), std::nullopt}};
  m.total_size = content.size();
  m.chunk_size = 16'384;
  identity::DeviceInfo peer;
  // The peer is given the manifest's source id, as the two have to agree.
  peer.device_id = m.source_device;
  auto pair = session::test::stream_pair(1 << 20, 0);
  auto receiver = make_transfer_file_receiver(pool);
  // Both sides are spawned on one context because each waits for the other: the sender needs
  // FileAccept first, and the receiver then needs the data.
  auto receiving = rt::spawn(ioc.get_executor(), receiver->receive_files(pair.b, m, peer, temp / "files", temp / "partial",
                                                                         m.target_device, nullptr, rt::CancellationToken()));
  auto sending = rt::spawn(ioc.get_executor(), [](session::SessionStream* s, std::string content) -> rt::Task<int> {
    auto accept = co_await s->recv<transfer::FileAccept>(MessageType::FileAccept);
    // A value that cannot be taken for a lane count, so a missing acceptance differs from zero
    // lanes.
    if (!accept) co_return -1;
    auto payload = transfer::encode_file_small(
        {0, transfer::chunk_hash(bytes_of(content)), transfer::ByteView(bytes_of(content))});
    (void)co_await s->writer().send_payload(MessageType::FileSmall, std::move(payload));
    // Round brackets give one byte of value 0xF6; braces would give two bytes, 1 and 0xF6.
    std::vector<std::uint8_t> null_payload(1, 0xF6);
    (void)co_await s->writer().send_payload(MessageType::TransferComplete, std::move(null_payload));
    co_return accept->lanes;
  }(&pair.a, content));
  // Both tasks use locals of this test, so they are run to their end before an assertion can leave
  // the function.
  vhb::testing::run_until_real(ioc, [&] { return receiving.is_finished() && sending.is_finished(); });
  auto received = vhb::testing::block_on_real(ioc, receiving.join());
  ASSERT_TRUE(received && *received);
  // The path handed back lies in the target folder, not in the one for partial files.
  EXPECT_EQ(**received, std::vector<std::filesystem::path>{temp / "files" / "note.txt"});
  EXPECT_EQ(vhb::testing::read_file(temp / "files" / "note.txt"), content);
  auto lanes = vhb::testing::block_on_real(ioc, sending.join());
  ASSERT_TRUE(lanes);
  // Zero lanes in the acceptance: the stream that carried the offer is the only one used.
  EXPECT_EQ(*lanes, 0);
  pool.join();
}

}  // namespace
}  // namespace vhb::node::test
