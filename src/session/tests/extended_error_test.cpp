/*
 * Checks the error type that features show to the user: the text of each kind, and how a session
 * error is turned into one. The peer's error code picks the kind during that conversion, and a
 * session error without a special mapping is carried inside unchanged, so its own text and code
 * stay available.
 */
#include "session/extended_error.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vhb::session {
namespace {

using protocol::ErrorCode;
using session::SessionError;

TEST(ExtendedErrorTest, EveryVariantShowsItsText) {
  struct Case {
    ExtendedError error;
    ExtendedError::Kind kind;
    std::string text;
  };
  // Failed shows its text as given, Declined has a fixed text, and the other three put a prefix
  // before the detail. The Io row builds its expected text from the same error code, because the
  // system's wording differs between platforms.
  const std::vector<Case> cases = {
      {ExtendedError::failed("empty reply"), ExtendedError::Kind::Failed, "empty reply"},
      {ExtendedError::declined(), ExtendedError::Kind::Declined, "declined on the other device"},
      {ExtendedError::not_available("this device has no camera"), ExtendedError::Kind::NotAvailable,
       "not available on that device: this device has no camera"},
      {ExtendedError::session(SessionError::closed("stream ended")), ExtendedError::Kind::Session,
       "session closed: stream ended"},
      {ExtendedError::io(std::make_error_code(std::errc::permission_denied)), ExtendedError::Kind::Io,
       "io: " + std::make_error_code(std::errc::permission_denied).message()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(ExtendedErrorTest, PeerRepliesMapByTheirCode) {
  struct Case {
    SessionError error;
    ExtendedError::Kind kind;
    std::string text;
  };
  // Rejected drops the peer's own words in favour of the fixed text, NotSupported keeps them
  // behind a prefix, and BadRequest shows them bare. Internal has no mapping of its own, so it
  // stays a session error and its text still names the code. Errors that did not come from the
  // peer, such as a closed stream, stay session errors too.
  const std::vector<Case> cases = {
      {SessionError::peer_error(ErrorCode::Rejected, "the user said no"), ExtendedError::Kind::Declined,
       "declined on the other device"},
      {SessionError::peer_error(ErrorCode::NotSupported, "this device has no camera"),
       ExtendedError::Kind::NotAvailable, "not available on that device: this device has no camera"},
      {SessionError::peer_error(ErrorCode::BadRequest, "empty reply"), ExtendedError::Kind::Failed, "empty reply"},
      {SessionError::peer_error(ErrorCode::Internal, "disk full"), ExtendedError::Kind::Session,
       "peer error Internal: disk full"},
      {SessionError::closed("stream ended"), ExtendedError::Kind::Session, "session closed: stream ended"},
      {SessionError::protocol("unexpected message"), ExtendedError::Kind::Session, "protocol: unexpected message"},
  };
  for (const auto& c : cases) {
    const auto mapped = ExtendedError::from_session_error(c.error);
    EXPECT_EQ(mapped.kind(), c.kind) << c.text;
    EXPECT_EQ(mapped.display(), c.text);
  }
}

TEST(ExtendedErrorTest, OtherSessionErrorsAreKeptWhole) {
  // TooLarge is another code without its own mapping. Comparing the whole inner error, not just
  // its text, shows that the code survives for callers that look at it.
  const auto inner = SessionError::peer_error(ErrorCode::TooLarge, "too big");
  const auto mapped = ExtendedError::from_session_error(inner);
  EXPECT_EQ(mapped.session_error(), inner);
}

}  // namespace
}  // namespace vhb::session
