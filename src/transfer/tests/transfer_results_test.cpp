/*
 * Plays the receiver's closing messages to read_transfer_results over a pair of connected streams
 * and compares how the sender's side judges them. Each case sends its whole script from one end
 * and finishes that end before reading starts at the other, and the result is reduced to "ok" or
 * the error's text. A last test covers send_error_reply from the side that receives it.
 */
#include "transfer/transfer_results.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer {
namespace {

using protocol::MessageType;

// Holds an already encoded payload, so a case can pair a message type with a payload that belongs
// to another.
struct Sent {
  MessageType ty;
  std::vector<std::uint8_t> payload;
};

Sent verified(std::uint32_t file, bool ok = true) {
  return {MessageType::FileVerified, codec::to_cbor(FileVerified{file, ok})};
}
Sent ack() { return {MessageType::Ack, session::encode_payload(session::EmptyPayload{})}; }

class ResultReaderTest : public ::testing::Test {
 protected:
  boost::asio::io_context ioc;

  // The receiver sends `messages` and ends its side; what the sender's reader makes of them.
  std::string read(std::vector<Sent> messages, std::uint64_t files) {
    auto pair = session::test::stream_pair();
    for (auto& m : messages) {
      auto sent = testing::block_on_real(ioc, pair.a.writer().send_payload(m.ty, std::move(m.payload)));
      EXPECT_TRUE(sent);
    }
    // With the side finished before the reader starts, a reader that wants more messages meets the
    // end of the stream and does not wait for good.
    EXPECT_TRUE(testing::block_on_real(ioc, pair.a.finish()));
    auto [reader, writer] = std::move(pair.b).into_halves();
    auto result = testing::block_on_real(ioc, read_transfer_results(std::move(reader), files));
    return result ? std::string("ok") : result.error().display();
  }
};

// An ack counts only after `files` different files were reported good. File 0 reported three times
// counts once, and file 7 of a two-file transfer does not count, so both cases end as an early
// ack. A bad file ends the reading at once: in the four-file case the error names file 3, though
// two files were not reported at all.
TEST_F(ResultReaderTest, Outcomes) {
  struct Case {
    std::string name;
    std::vector<Sent> messages;
    std::uint64_t files;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"every file then ack", {verified(2), verified(0), verified(1), ack()}, 3, "ok"},
      {"no files", {ack()}, 0, "ok"},
      {"ack early", {verified(0), verified(1), ack()}, 3, "protocol: ack before all files verified"},
      {"one file reported thrice",
       {verified(0), verified(0), verified(0), ack()},
       3,
       "protocol: ack before all files verified"},
      {"a file outside the manifest", {verified(0), verified(7), ack()}, 2, "protocol: ack before all files verified"},
      {"end before ack", {verified(0)}, 1, "protocol: receiver closed early"},
      {"a failed file", {verified(0), verified(3, false), ack()}, 4, "file 3 failed whole-file verification"},
      {"receiver cancels",
       {{MessageType::FileCancel, codec::to_cbor(FileCancel{"cancelled by receiver"})}},
       1,
       "rejected by receiver: cancelled by receiver"},
      {"receiver fails",
       {{MessageType::Error, codec::to_cbor(protocol::ErrorPayload{protocol::ErrorCode::BadRequest,
                                                                   "chunk 1 of file 0 failed verification"})}},
       1,
       "session: peer error BadRequest: chunk 1 of file 0 failed verification"},
      {"a data message", {{MessageType::FileEnd, codec::to_cbor(FileEnd{0, {}})}}, 1, "protocol: unexpected FileEnd"},
      {"an unreadable result",
       {{MessageType::FileVerified, codec::to_cbor(FileCancel{"x"})}},
       1,
       "session: protocol: decode: missing field `file`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.messages, c.files), c.outcome) << c.name;
}

TEST_F(ResultReaderTest, ErrorReplyIsOneErrorThenTheEnd) {
  auto pair = session::test::stream_pair();
  testing::block_on_real(ioc, send_error_reply(pair.a.writer(), protocol::ErrorCode::Rejected, "too big"));
  // The reply finishes the stream itself; the caller has nothing left to close.
  EXPECT_TRUE(pair.a.writer().finished());
  auto first = testing::block_on_real(ioc, pair.b.recv_envelope());
  // A peer's Error message surfaces as a failed receive, not as an envelope. The next receive
  // succeeds with an empty optional, which is the clean end of the stream.
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "peer error Rejected: too big");
  auto end = testing::block_on_real(ioc, pair.b.recv_envelope());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace vhb::transfer
