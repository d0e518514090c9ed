/*
 * Checks how a node answers file offers from another device, from the question to the user through
 * to the files on disk. The fixture puts a consent double into beta's services before the nodes
 * start; a test sets its answer and then reads which capabilities it was asked about. Offers and
 * file data are prepared as encoded messages, sent from alpha, and beta's replies are joined into
 * one line for comparison. Tests that look at events subscribe before they send.
 */
#include "feature/transfer_feature.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api.hpp"
#include "feature/tests/cert_doubles.hpp"
#include "node/tests/node_fixture.hpp"
#include "rt/spawn.hpp"
#include "session/feature_stream.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/chunk_codec.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::node::test {
namespace {

using protocol::Capability;
using protocol::MessageType;

// Type and encoded body, kept apart from any message struct so that valid and invalid bodies are
// sent the same way.
struct Sent {
  MessageType ty;
  std::vector<std::uint8_t> payload;
};

// Borrows the string's bytes, so the result must not be kept beyond the string.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class FileTransferStreams : public TwoNodes {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which brings up the nodes: set later, the hook would miss
    // the building of beta's services.
    b.adjust_services = [this](feature::PlatformServices& s) { s.consent_prompt = consent; };
    TwoNodes::SetUp();
    // ASSERT in the base leaves only the base's function, so this stops the grant from being set
    // on a node that did not start.
    if (HasFatalFailure()) return;
    // Allow is the starting point for each test; the one about consent changes it to Ask.
    ASSERT_TRUE(testing::block_on_real(
        ioc, b.node->set_grant(a.info.device_id, Capability::FileTransfer, trust::Grant::Allow)));
  }

  // Shared with beta, so a test can change the answer between two offers while the node runs.
  std::shared_ptr<feature::test::AnsweringConsent> consent = std::make_shared<feature::test::AnsweringConsent>();

  // Opens a file_transfer stream from alpha to beta, sends `first` then,
  // once answered, `rest`; what beta answered, one word each.
  std::string exchange(Sent first, std::vector<Sent> rest) {
    auto session = testing::block_on_real(ioc, a.node->connect_for_feature(b.info.device_id, Capability::FileTransfer));
    if (!session) return "connect: " + session.error().display();
    // Session and messages are passed by value into a lambda without captures, so they stay alive
    // in the coroutine across each suspension.
    return testing::block_on_real(ioc,
                                  [](session::Session s, Sent first, std::vector<Sent> rest) -> rt::Task<std::string> {
                                    std::string seen;
                                    auto stream = co_await session::open_feature_stream(s, Capability::FileTransfer);
                                    if (!stream) co_return "open: " + stream.error().display();
                                    (void)co_await stream->writer().send_payload(first.ty, std::move(first.payload));
                                    // Each reply adds its kind and a space, and the loop ends on
                                    // the stream's end or on an error. A refusal right after the
                                    // offer therefore leaves just "error(...)".
                                    for (;;) {
                                      auto next = co_await stream->recv_envelope();
                                      if (!next) co_return seen + "error(" + next.error().display() + ")";
                                      if (!*next) co_return seen + "end";
                                      seen += std::string(protocol::message_kind_name((*next)->ty)) + " ";
                                      // Sends the rest in one go, and only after acceptance. The
                                      // replies to it are picked up by later turns of the loop.
                                      if ((*next)->ty == MessageType::FileAccept) {
                                        for (auto& m : rest)
                                          (void)co_await stream->writer().send_payload(m.ty, std::move(m.payload));
                                      }
                                    }
                                  }(*session, std::move(first), std::move(rest)));
  }

  // Polls because an event may be seen later than the last reply. It stops at the first batch that
  // holds the wanted kind, and other kinds drained on the way are lost to the caller.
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

// An offer of one small file from alpha, and the messages that complete it.
std::pair<Sent, std::vector<Sent>> small_offer(const TestNode& from, const TestNode& to, const std::string& text) {
  transfer::TransferManifest m;
  m.transfer_id = std::string(32, 'a');
  m.source_device = from.info.device_id;
  m.target_device = to.info.device_id;
  // The only file, so the data message below refers to it by index 0.
  m.files = {transfer::FileEntry{{"asked.txt"}, text.size(), 1}};
  m.total_size = text.size();
  m.chunk_size = 16'384;
  std::vector<Sent> rest;
  // The whole content travels in one message together with its hash, so no chunks and no FileEnd
  // follow.
  rest.push_back({MessageType::FileSmall, transfer::encode_file_small({0, transfer::chunk_hash(bytes_of(text)),
                                                                       transfer::ByteView(bytes_of(text))})});
  // The body is the single byte for CBOR null, as this message has nothing to say beyond its type.
  rest.push_back({MessageType::TransferComplete, {0xF6}});
  return {{MessageType::FileOffer, codec::to_cbor(m)}, std::move(rest)};
}

TEST_F(FileTransferStreams, UnderGrantAskTheUserIsAskedAboutTheOffer) {
  // Replaces the Allow from SetUp; under Ask each offer depends on the consent double.
  ASSERT_TRUE(
      testing::block_on_real(ioc, b.node->set_grant(a.info.device_id, Capability::FileTransfer, trust::Grant::Ask)));
  const std::string text = "asked first";
  consent->answer = false;
  auto [offer, rest] = small_offer(a, b, text);
  // The user's refusal reaches the sender as Rejected, where an invalid request is answered with
  // BadRequest. There was no FileAccept, so the file data was never sent.
  EXPECT_EQ(exchange(offer, rest), "error(peer error Rejected: declined by the user)");
  // Exactly one question for the offer, and about file transfer.
  EXPECT_EQ(consent->asked, std::vector<Capability>{Capability::FileTransfer});
  EXPECT_FALSE(std::filesystem::exists(b.node->config.download_dir / "asked.txt"));
  consent->answer = true;
  // Emptied so that the next check counts only the questions of the second offer.
  consent->asked.clear();
  // The same transfer id as in the declined offer: a refusal must not keep the sender from
  // offering it again.
  auto [again, more] = small_offer(a, b, text);
  EXPECT_EQ(exchange(again, more), "FileAccept FileVerified Ack end");
  // Asked once more, so the earlier answer was not remembered.
  EXPECT_EQ(consent->asked, std::vector<Capability>{Capability::FileTransfer});
  EXPECT_EQ(testing::read_file(b.node->config.download_dir / "asked.txt"), text);
}

TEST_F(FileTransferStreams, AnOfferIsReceivedIntoTheDownloadFolder) {
  // 40,000 bytes need three chunks of at most 16,384: two full ones and a last one of 7,232.
  const std::string big(40'000, 'b');
  const std::string small = "small";
  transfer::TransferManifest m;
  m.transfer_id = std::string(32, 'e');
  m.source_device = a.info.device_id;
  m.target_device = b.info.device_id;
  // The path is given as parts, so the first file lands in a subfolder of the download folder.
  m.files = {transfer::FileEntry{{"folder", "big.txt"}, big.size(), 1}, transfer::FileEntry{{"small.txt"}, 5, 2}};
  m.total_size = big.size() + small.size();
  m.chunk_size = 16'384;
  std::vector<Sent> rest;
  // Index 1 is sent ahead of index 0, so completion cannot depend on the order in the manifest.
  rest.push_back({MessageType::FileSmall, transfer::encode_file_small({1, transfer::chunk_hash(bytes_of(small)),
                                                                       transfer::ByteView(bytes_of(small))})});
  for (std::uint64_t i = 0; i < 3; ++i) {
    // The last piece is cut short by substr. It is a named local because the chunk's hash and view
    // both read from it.
    const std::string piece = big.substr(i * 16'384, 16'384);
    rest.push_back({MessageType::FileChunk,
                    transfer::encode_file_chunk({0, i, transfer::chunk_hash(bytes_of(piece)),
                                                 transfer::ByteView(bytes_of(piece)), transfer::kCodecRaw})});
  }
  // Closes file 0 with the hash of all its bytes, which also covers the way the chunks were put
  // together.
  rest.push_back({MessageType::FileEnd, codec::to_cbor(transfer::FileEnd{0, transfer::chunk_hash(bytes_of(big))})});
  rest.push_back({MessageType::TransferComplete, {0xF6}});
  auto events = b.node->subscribe();
  const auto seen = exchange({MessageType::FileOffer, codec::to_cbor(m)}, std::move(rest));
  // The small file and the big one are each verified, and the Ack then answers TransferComplete.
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
  const auto seen = exchange({MessageType::FileLane, codec::to_cbor(transfer::FileLane{std::string(32, 'f'), 1})}, {});
  // A lane belongs to a transfer under way, and none has this id. The peer is told so in brief,
  // while the event below has the receiver's fuller error.
  EXPECT_EQ(seen, "error(peer error BadRequest: no such transfer)");
  const auto failed = events_of<NodeEvent::TransferFailed>(events);
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].error, "protocol: lane for unknown transfer");
  // Taken from the lane message itself, as there is no transfer to take it from.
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
  // The ids in the manifest are compared with the two ends of the session. Here the target fits
  // but the source is beta instead of alpha, so even a file of one byte is refused.
  EXPECT_EQ(seen, "error(peer error BadRequest: invalid manifest: device ids do not match the session)");
  const auto failed = events_of<NodeEvent::TransferFailed>(events);
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].error, "invalid manifest: device ids do not match the session");
  // The refused offer is still reported under its own transfer id.
  EXPECT_EQ(failed[0].transfer_id, std::string(32, 'e'));
}

}  // namespace
}  // namespace vhb::node::test
