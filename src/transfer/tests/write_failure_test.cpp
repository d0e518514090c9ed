// A write that the disk refuses ends the transfer with the disk's own error
// (a full disk, a file too large), whether the receive loop first learns of
// it from the writer's reply or from the writer's closed command channel.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "transfer/tests/receive_test_support.hpp"

namespace vhb::transfer::test {
namespace {

class WriteFailureTest : public ReceiveFixture {};

TEST_F(WriteFailureTest, TheDisksOwnErrorEndsTheTransfer) {
  // This test process may write files of two chunks at most: the third
  // chunk's write fails with EFBIG (the signal that would end us is ignored).
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit two_chunks{2 * kTestChunk, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &two_chunks), 0);

  const std::string content = pattern(8 * kTestChunk, 5);
  const std::vector<TestFile> files = {{{"big.bin"}, content}};
  std::vector<Sent> script;
  for (std::uint64_t i = 0; i < 8; ++i) script.push_back(chunk(content, 0, i));
  script.push_back(end(content, 0));
  script.push_back(complete());
  const auto out = receive(manifest_of(files), std::move(script));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);

  EXPECT_EQ(out.result, "io: File too large");
  EXPECT_EQ(out.replies, "error(peer error Internal: io: File too large)");
  EXPECT_FALSE(std::filesystem::exists(download / "big.bin"));
}

}  // namespace
}  // namespace vhb::transfer::test
