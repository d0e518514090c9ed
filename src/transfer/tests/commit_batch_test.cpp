// Small received files reach the journal's commit log in batches: once 1024
// of them or 16 MiB of them are waiting, never one by one, and the rest when
// the transfer ends. Watched between the sender's steps on a real receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "rt/spawn.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/partial_transfers.hpp"
#include "transfer/tests/receive_test_support.hpp"

namespace vhb::transfer::test {
namespace {

namespace fs = std::filesystem;
using protocol::MessageType;

class CommitBatchTest : public ReceiveFixture {
 protected:
  // Lines of the journal's commit log (none while it does not exist).
  static std::size_t commit_lines(const fs::path& journal) {
    std::error_code ec;
    if (!fs::exists(journal / "commits.log", ec)) return 0;
    const std::string log = testing::read_file(journal / "commits.log");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // Lets the receiver run what the last messages started.
  void settle() {
    testing::run_until_real(
        ioc, [] { return false; }, std::chrono::milliseconds(300));
  }
};

TEST_F(CommitBatchTest, SmallFilesAreCommittedByCountOrBySize) {
  struct Case {
    std::string name;
    std::uint32_t chunk_size;
    std::size_t file_size;  // below the chunk size: a small file
    std::size_t due_at;     // the file whose commit makes the batch due
  };
  const std::vector<Case> cases = {
      {"1024 entries", kTestChunk, 100, 1024},
      // 16 files of 1,000,000 bytes stay below 16 MiB; the 17th reaches it.
      {"16 MiB", 1 << 20, 1'000'000, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TestFile> files;
    for (std::size_t i = 0; i <= c.due_at; ++i)
      files.push_back({{"f" + std::to_string(i) + ".dat"}, pattern(c.file_size, static_cast<std::uint8_t>(i))});
    auto manifest = manifest_of(files);
    manifest.chunk_size = c.chunk_size;
    manifest.transfer_id =
        c.chunk_size == kTestChunk ? "11111111111111111111111111111111" : "22222222222222222222222222222222";
    const fs::path journal = partial / device_id_hex(manifest.source_device) / manifest.transfer_id;

    auto pair = session::test::stream_pair(64 << 20, 0);
    auto [reader, writer] = std::move(pair.b).into_halves();
    ReceiveRequest req{std::move(reader),
                       std::move(writer),
                       manifest,
                       manifest.source_device,
                       manifest.target_device,
                       ReceiveFolders{download, partial},
                       nullptr,
                       caller_token,
                       std::nullopt,
                       true,
                       pool,
                       processors};
    auto receiving = rt::spawn(ioc.get_executor(), receive_files(std::move(req)));
    auto& sender = pair.a;
    const auto next_kind = [&] {
      auto got = testing::block_on_real(ioc, sender.recv_envelope(), std::chrono::seconds(30));
      return got && *got ? (*got)->ty : MessageType::Error;
    };
    const auto send_files = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        auto m = small(files[i].content, static_cast<std::uint32_t>(i));
        ASSERT_TRUE(testing::block_on_real(ioc, sender.writer().send_payload(m.ty, std::move(m.payload))));
      }
      for (std::size_t i = from; i < to; ++i) ASSERT_EQ(next_kind(), MessageType::FileVerified) << i;
    };
    ASSERT_EQ(next_kind(), MessageType::FileAccept);

    send_files(0, c.due_at - 1);
    settle();
    EXPECT_EQ(commit_lines(journal), 0u) << "one below the limit writes nothing";
    send_files(c.due_at - 1, c.due_at);
    EXPECT_TRUE(testing::run_until_real(
        ioc, [&] { return commit_lines(journal) == c.due_at; }, std::chrono::seconds(20)))
        << commit_lines(journal);
    send_files(c.due_at, c.due_at + 1);
    settle();
    EXPECT_EQ(commit_lines(journal), c.due_at) << "the next batch is not due yet";

    auto done = complete();
    ASSERT_TRUE(testing::block_on_real(ioc, sender.writer().send_payload(done.ty, std::move(done.payload))));
    EXPECT_EQ(next_kind(), MessageType::Ack);
    (void)testing::block_on_real(ioc, sender.finish());
    testing::run_until_real(ioc, [&] { return receiving.is_finished(); });
    auto joined = testing::block_on_real(ioc, receiving.join());
    ASSERT_TRUE(joined && *joined);
    EXPECT_EQ((*joined)->saved_paths.size(), files.size());
    for (const auto& f : files) EXPECT_EQ(testing::read_file(download / f.path[0]), f.content);
    fs::remove_all(download);
    fs::create_directories(download);
  }
}

}  // namespace
}  // namespace vhb::transfer::test
