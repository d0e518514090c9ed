#include "transfer/transfer_error.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vhb::transfer {
namespace {

TEST(TransferErrorTest, EveryVariantShowsItsText) {
  struct Case {
    TransferError error;
    std::string text;
  };
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const std::vector<Case> cases = {
      {TransferError::session(session::SessionError::peer_error(protocol::ErrorCode::Rejected, "no")),
       "session: peer error Rejected: no"},
      {TransferError::io(denied), "io: " + denied.message()},
      {TransferError::unsafe_path(UnsafePath::traversal("..")),
       "unsafe path in manifest: path traversal attempt: \"..\""},
      {TransferError::unsafe_path(UnsafePath::too_deep()), "unsafe path in manifest: path too deep"},
      {TransferError::unsafe_path(UnsafePath::empty()), "unsafe path in manifest: empty path"},
      {TransferError::unsafe_path(UnsafePath::escapes()),
       "unsafe path in manifest: destination escapes the download folder"},
      {TransferError::invalid_manifest("too many files"), "invalid manifest: too many files"},
      {TransferError::rejected(""), "rejected by receiver: "},
      {TransferError::chunk_verification(7, 2), "chunk 7 of file 2 failed verification"},
      {TransferError::file_verification(0), "file 0 failed whole-file verification"},
      {TransferError::protocol("lane for unknown transfer"), "protocol: lane for unknown transfer"},
      {TransferError::cancelled(), "cancelled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
  EXPECT_EQ(TransferError{}.kind(), TransferError::Kind::Cancelled);
}

}  // namespace
}  // namespace vhb::transfer
