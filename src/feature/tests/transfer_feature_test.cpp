// The receiver of Ra Ruda file pushes on its own, over an in-memory pipe.
#include "feature/transfer_feature.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <span>
#include <string>
#include <vector>

#include "rt/spawn.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/chunk_codec.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::feature {
namespace {

using protocol::MessageType;

// The span only points into `s`, so the string must outlive each use of it; a temporary would
// leave it dangling.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The consent prompt's words for an offer: names, numbers and units only,
// so that every language can show them as they are.
TEST(OfferDetail, NamesTheFirstItemTheOtherFilesAndTheSize) {
  using transfer::FileEntry;
  // The folder case is built so that the bytes matter little to the text: 3 << 20 is 3145728, and
  // with the 30 bytes of the two small files it still prints as 3.0 MB. The count after the plus
  // leaves out one file, so three files give +2.
  const struct {
    const char* name;
    std::vector<FileEntry> files;
    std::uint64_t total;
    std::string detail;
  } cases[] = {
      {"one file", {FileEntry{{"report.pdf"}, 1536, std::nullopt}}, 1536, "report.pdf \xC2\xB7 1.5 KB"},
      {"a folder: its name and its other files",
       {FileEntry{{"Project", "doc1.pdf"}, 10, std::nullopt},
        FileEntry{{"Project", "sub", "notes.txt"}, 20, std::nullopt},
        FileEntry{{"Project", "z.bin"}, 3 << 20, std::nullopt}},
       (3 << 20) + 30,
       "Project +2 \xC2\xB7 3.0 MB"},
      {"two files",
       {FileEntry{{"a.txt"}, 1, std::nullopt}, FileEntry{{"b.txt"}, 1, std::nullopt}},
       2,
       "a.txt +1 \xC2\xB7 2 B"},
      {"no files", {}, 0, "0 B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transfer::TransferManifest m;
    m.files = c.files;
    m.total_size = c.total;
    EXPECT_EQ(offer_detail(m), c.detail);
  }
}

// Ra Ruda pushes: one lane only, the saved paths handed back.
TEST(DropFileReceiver, ReceivesOnOneLaneIntoTheGivenFolder) {
  // Both ends run on this one context, while the pool does the receiver's worker jobs.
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
  // The content is 7 bytes, far below one chunk, so the sender below can push it as a single
  // FileSmall message.
  m.chunk_size = 16'384;
  identity::DeviceInfo peer;
  peer.device_id = m.source_device;
  auto pair = session::test::stream_pair(1 << 20, 0);
  auto receiver = make_transfer_file_receiver(pool);
  // With a null approver the receiver gets no gate, so the push is accepted without a question.
  auto receiving =
      rt::spawn(ioc.get_executor(), receiver->receive_files(pair.b, m, peer, temp / "files", temp / "partial",
                                                            m.target_device, nullptr, rt::CancellationToken()));
  // The stream and the content are parameters, not captures: a coroutine keeps its parameters in
  // its frame, while the lambda object itself is gone once this statement ends.
  auto sending = rt::spawn(ioc.get_executor(), [](session::SessionStream* s, std::string content) -> rt::Task<int> {
    auto accept = co_await s->recv<transfer::FileAccept>(MessageType::FileAccept);
    // A value of -1 keeps a missing accept apart from the 0 lanes expected below.
    if (!accept) co_return -1;
    auto payload = transfer::encode_file_small(
        {0, transfer::chunk_hash(bytes_of(content)), transfer::ByteView(bytes_of(content))});
    (void)co_await s->writer().send_payload(MessageType::FileSmall, std::move(payload));
    // 0xF6 is CBOR's null, a body of one byte for a message that has nothing to tell.
    std::vector<std::uint8_t> null_payload(1, 0xF6);
    (void)co_await s->writer().send_payload(MessageType::TransferComplete, std::move(null_payload));
    co_return accept->lanes;
  }(&pair.a, content));
  // Each side waits for the other's messages, so the context has to run until both have ended.
  vhb::testing::run_until_real(ioc, [&] { return receiving.is_finished() && sending.is_finished(); });
  auto received = vhb::testing::block_on_real(ioc, receiving.join());
  // Two layers are checked before the double dereference: whether the task was joined, then
  // whether the transfer itself succeeded.
  ASSERT_TRUE(received && *received);
  EXPECT_EQ(**received, std::vector<std::filesystem::path>{temp / "files" / "note.txt"});
  EXPECT_EQ(vhb::testing::read_file(temp / "files" / "note.txt"), content);
  auto lanes = vhb::testing::block_on_real(ioc, sending.join());
  ASSERT_TRUE(lanes);
  EXPECT_EQ(*lanes, 0);
  pool.join();
}

}  // namespace
}  // namespace vhb::feature
