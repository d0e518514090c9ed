/*
 * Checks TransferError through tables of cases, each pairing an error from a factory function with
 * the value one query should give. The first table covers the display text, the second the code
 * sent to the peer, the third whether the failure counts as an interruption. The answers depend on
 * the variant and, for session and source file errors, also on the error carried inside. Failed
 * rows print the error's own text, so a broken row can be found without counting.
 */
#include "transfer/transfer_error.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vhb::transfer {
namespace {

TEST(TransferErrorTest, EveryVariantShowsItsText) {
  struct Case {
    TransferError error;
    std::string text;
  };
  // The expected text is built from message() because the wording belongs to the standard library
  // and differs between platforms.
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const std::vector<Case> cases = {
      {TransferError::session(session::SessionError::peer_error(protocol::ErrorCode::Rejected, "no")),
       "session: peer error Rejected: no"},
      {TransferError::io(denied), "io: " + denied.message()},
      {TransferError::source_io("/home/u/a.txt", denied), "io: /home/u/a.txt: " + denied.message()},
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
    // The fmt formatter is a second way to the text and must agree with display(), since callers
    // may use either.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
  // A default-constructed error reads as Cancelled, so it also has no peer code and is no
  // interruption, as the tables below expect of that kind.
  EXPECT_EQ(TransferError{}.kind(), TransferError::Kind::Cancelled);
}

TEST(TransferErrorTest, PeerCodesFollowTheVariant) {
  using protocol::ErrorCode;
  struct Case {
    TransferError error;
    std::optional<ErrorCode> code;
  };
  // Failures caused by what the peer sent map to BadRequest, while local ones such as a full disk
  // map to Internal. A session error or a cancellation gives nullopt, meaning there is no code to
  // report.
  const std::vector<Case> cases = {
      {TransferError::chunk_verification(1, 2), ErrorCode::BadRequest},
      {TransferError::file_verification(2), ErrorCode::BadRequest},
      {TransferError::protocol("x"), ErrorCode::BadRequest},
      {TransferError::io(std::make_error_code(std::errc::no_space_on_device)), ErrorCode::Internal},
      {TransferError::unsafe_path(UnsafePath::empty()), ErrorCode::Internal},
      {TransferError::invalid_manifest("x"), ErrorCode::Internal},
      {TransferError::rejected("x"), ErrorCode::Internal},
      {TransferError::session(session::SessionError::closed("stream ended")), std::nullopt},
      {TransferError::cancelled(), std::nullopt},
  };
  // Both sides are optionals, so a nullopt row fails if a code appears, and a coded row fails if
  // none does.
  for (const auto& c : cases) EXPECT_EQ(c.error.peer_code(), c.code) << c.error.display();
}

TEST(TransferErrorTest, OnlyLostConnectionsDiskAndChunkFailuresAreInterruptions) {
  using session::SessionError;
  using transport::TransportError;
  struct Case {
    TransferError error;
    bool interruption;
  };
  // For source_io the carried code decides: io_error is an interruption, permission_denied is not.
  // The ENOENT row uses system_category, while make_error_code(std::errc) yields generic_category.
  // Two error codes of different categories never compare equal, so the classification has to
  // compare against the std::errc condition to catch both. Among session errors, a closed,
  // truncated, timed-out or reset connection counts, but a refusal, a peer error or a replay does
  // not.
  const std::vector<Case> cases = {
      {TransferError::io(std::make_error_code(std::errc::io_error)), true},
      // A file to send that went bad on the disk may read next time; one that
      // is not there, or not ours to read, will not.
      {TransferError::source_io("/a", std::make_error_code(std::errc::io_error)), true},
      {TransferError::source_io("/a", std::make_error_code(std::errc::too_many_files_open)), true},
      {TransferError::source_io("/a", std::make_error_code(std::errc::no_such_file_or_directory)), false},
      {TransferError::source_io("/a", std::make_error_code(std::errc::not_a_directory)), false},
      {TransferError::source_io("/a", std::make_error_code(std::errc::permission_denied)), false},
      {TransferError::source_io("/a", std::error_code(ENOENT, std::system_category())), false},
      {TransferError::chunk_verification(0, 0), true},
      {TransferError::session(SessionError::closed("no acknowledgement from the receiver")), true},
      {TransferError::session(SessionError::truncated()), true},
      {TransferError::session(SessionError::transport(TransportError::timed_out(std::chrono::seconds(5)))), true},
      {TransferError::session(SessionError::transport(TransportError::closed("bye"))), true},
      {TransferError::session(SessionError::transport(
           TransportError::io(boost::system::errc::make_error_code(boost::system::errc::connection_reset)))),
       true},
      {TransferError::session(SessionError::transport(TransportError::refused("no"))), false},
      {TransferError::session(SessionError::peer_error(protocol::ErrorCode::Internal, "disk")), false},
      {TransferError::session(SessionError::replay(3)), false},
      {TransferError::file_verification(0), false},
      {TransferError::protocol("receiver closed early"), false},
      {TransferError::rejected("cancelled by receiver"), false},
      {TransferError::invalid_manifest("a changed during transfer"), false},
      {TransferError::unsafe_path(UnsafePath::too_deep()), false},
      {TransferError::cancelled(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is_interruption(), c.interruption) << c.error.display();
}

}  // namespace
}  // namespace vhb::transfer
