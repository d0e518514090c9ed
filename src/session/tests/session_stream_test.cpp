// The sealed record layer and the envelope rules of a session stream, seen
// from one SessionStream and a raw peer that reads and writes its bytes.
#include "session/session_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "codec/cbor_writer.hpp"
#include "rt/deadline.hpp"
#include "rt/pipe.hpp"
#include "rt/sleep.hpp"
#include "rt/spawn.hpp"
#include "session/error_reply.hpp"
#include "session/tests/session_test_support.hpp"

namespace vhb::session {
namespace {

using protocol::MessageType;
using test::pattern_bytes;

// The far end of a stream, by hand: its bytes and a matching cipher pair.
struct RawPeer {
  std::unique_ptr<rt::AsyncReader> reader;
  std::unique_ptr<rt::AsyncWriter> writer;
  // The counterpart of the stream's cipher pair: `send` seals what the stream will open and
  // `receive` opens what it sealed. Each use moves a nonce forward, so frames must be delivered
  // and opened in the order they were made.
  noise::TransportCiphers ciphers;
};

struct StreamTest : test::SessionFixture {
  SessionStream stream;
  RawPeer raw;

  void SetUp() override { make(1 << 20); }

  // Replaces both ends, so a test can call it again for a fresh start: new ciphers with their
  // nonces at the beginning, new message ids, and no failed or finished half. `pipe_buffer` is
  // what one direction holds before a writer has to wait.
  void make(std::size_t pipe_buffer) {
    auto [a, b] = rt::duplex_pipe(pipe_buffer);
    auto [ca, cb] = test::cipher_pair();
    stream = SessionStream::standalone(kNoCapabilityKind,
                                       transport::TransportStream{std::move(a.reader), std::move(a.writer), 1},
                                       std::move(ca), test::test_session_id());
    raw = RawPeer{std::move(b.reader), std::move(b.writer), std::move(cb)};
  }

  // One sealed frame of `plaintext` as the peer would send it.
  std::vector<std::uint8_t> frame(std::span<const std::uint8_t> plaintext) {
    // Sealing adds a 16-byte tag, and the two bytes in front give the sealed length, high byte
    // first. A 4-byte plaintext thus becomes 4 + 16 + 2 = 22 bytes.
    auto body = raw.ciphers.send.encrypt_with_ad({}, plaintext);
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(body->size() >> 8),
                                     static_cast<std::uint8_t>(body->size())};
    out.insert(out.end(), body->begin(), body->end());
    return out;
  }
  // Puts the big-endian message length before the data. `length` is not checked against `data`, so
  // that tests can announce more or less than they send.
  std::vector<std::uint8_t> first_record(std::uint32_t length, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    p.insert(p.end(), data.begin(), data.end());
    return frame(p);
  }
  // Runs until all bytes are in the pipe. With nobody reading at that point, they must fit into
  // the buffer given to make().
  void send_raw(std::span<const std::uint8_t> bytes) { ASSERT_TRUE(run(rt::write_all(*raw.writer, bytes))); }

  // Every byte the stream wrote, once its writer has shut down.
  std::vector<std::uint8_t> wire() {
    // The reader is passed as a parameter, which the coroutine keeps in its own frame. A lambda
    // capture would live in the lambda object instead and could be gone when the coroutine
    // resumes.
    return run([](rt::AsyncReader& r) -> rt::Task<std::vector<std::uint8_t>> {
      std::vector<std::uint8_t> out, buf(1 << 16);
      for (;;) {
        auto n = co_await r.read_some(buf);
        // A read error ends the collection just like the end of the pipe, and what arrived before
        // it is returned.
        if (!n || *n == 0) co_return out;
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      }
    }(*raw.reader));
  }
  // The lengths of the frames in `bytes`.
  static std::vector<std::size_t> frame_lengths(std::span<const std::uint8_t> bytes) {
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at + 2 <= bytes.size();) {
      // The stated length covers the sealed body alone, so two is added for the length bytes. For
      // example 00 45 means 69 bytes of body and a frame of 71.
      const std::size_t n = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
      lengths.push_back(n + 2);
      at += n + 2;
    }
    return lengths;
  }
  std::vector<std::uint8_t> open_frame(std::span<const std::uint8_t> frame_bytes) {
    // The length bytes are not part of what was sealed and are cut off first. The result is
    // dereferenced without a check, so the frame must be genuine and next in order.
    return *raw.ciphers.receive.decrypt_with_ad({}, frame_bytes.subspan(2));
  }

  SessionResult<std::optional<std::vector<std::uint8_t>>> read() { return run(stream.read_record()); }
  SessionResult<void> write(std::span<const std::uint8_t> m) { return run(stream.write_record(m)); }
};

// ---- wire layout ------------------------------------------------------------------

TEST_F(StreamTest, EndRecordAndSmallMessageSizes) {
  const auto message = pattern_bytes(49, 1);
  ASSERT_TRUE(write(message));
  ASSERT_TRUE(run(stream.finish()));
  const auto bytes = wire();
  // The message's record holds a 4-byte length and 49 bytes of data, which is 53, or 69 (0x45)
  // with the tag and 71 with the frame's length bytes. The end record is just four bytes of FF: 20
  // (0x14) sealed, 22 in all.
  EXPECT_EQ(frame_lengths(bytes), (std::vector<std::size_t>{71, 22}));
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x45);
  EXPECT_EQ(bytes[71], 0x00);
  EXPECT_EQ(bytes[72], 0x14);
  const auto plain = open_frame(std::span(bytes).first(71));
  EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.begin() + 4), (std::vector<std::uint8_t>{0, 0, 0, 49}));
  EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + 4, plain.end()), message);
  EXPECT_EQ(open_frame(std::span(bytes).subspan(71)), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(StreamTest, RecordBoundaries) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> frames;
  };
  // A record holds 65519 bytes of plaintext, and the first gives up four of them to the length. So
  // 65515 bytes fill one frame of 65519 + 16 + 2 = 65537, and one byte more needs a second frame
  // of 1 + 16 + 2 = 19. An empty message still takes a record, as its length has to be sent.
  const std::vector<Case> cases = {
      {0, {22}},
      {65515, {65537}},
      {65516, {65537, 19}},
      {65515 + 65519, {65537, 65537}},
      {65515 + 65519 + 1, {65537, 65537, 19}},
  };
  for (const auto& c : cases) {
    make(1 << 20);
    ASSERT_TRUE(write(pattern_bytes(c.size, 2)));
    ASSERT_TRUE(run(stream.finish()));
    auto lengths = frame_lengths(wire());
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths.back(), 22u);
    // The last frame is the end record, checked above and removed so that the table lists message
    // frames alone.
    lengths.pop_back();
    EXPECT_EQ(lengths, c.frames) << c.size;
  }
}

TEST_F(StreamTest, MessagesOfEverySizeRoundTrip) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65515}, std::size_t{65516},
                                 std::size_t{65519}, std::size_t{300001}, std::size_t{kMaxMessageSize}}) {
    auto pair = test::stream_pair(1 << 20);
    const auto message = pattern_bytes(size, static_cast<std::uint32_t>(size));
    // The writer has to run beside the reader: the largest message is 16 MiB and the pipe holds 1
    // MiB, so writing it to the end first would wait forever.
    auto writer = rt::spawn(ex(), [](SessionStream& s, const std::vector<std::uint8_t>& m) -> rt::Task<bool> {
      auto w = co_await s.write_record(m);
      auto e = co_await s.finish();
      co_return w&& e;
    }(pair.a, message));
    auto got = run(pair.b.read_record());
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_TRUE(*got);
    // Compared as a plain bool, so a mismatch prints the size and not megabytes of bytes.
    EXPECT_EQ(**got == message, true) << size;
    auto end = run(pair.b.read_record());
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    // The writer refers to `pair` and `message`, which end with this loop pass, so it has to be
    // finished before they go.
    ASSERT_TRUE(run_until([&] { return writer.is_finished(); }));
  }
}

TEST_F(StreamTest, TooLargeMessagesAreRefusedBothWays) {
  const std::vector<std::uint8_t> huge(kMaxMessageSize + 1);
  auto refused = write(huge);
  ASSERT_FALSE(refused);
  // The limit is 16 * 1024 * 1024 = 16777216 bytes, and this message is one byte over it. The
  // refusal comes before the first record, so the half stays usable and can still be finished.
  EXPECT_EQ(refused.error().display(), "message too large: 16777217");
  ASSERT_TRUE(run(stream.finish()));
  EXPECT_EQ(frame_lengths(wire()), (std::vector<std::size_t>{22}));  // nothing of it was written

  make(1 << 20);
  // The record carries the length alone. The reader refuses on the announced size, without waiting
  // for data or making room for it.
  send_raw(first_record(16777217, {}));
  auto declared = read();
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().kind(), SessionError::Kind::TooLarge);
  EXPECT_EQ(declared.error().display(), "message too large: 16777217");
  // Unlike the refused write, a refused read is final: the reader is in the middle of a message it
  // will not take, so later records have no known meaning.
  EXPECT_EQ(read().error().display(), "protocol: stream failed earlier");
}

// ---- ending -----------------------------------------------------------------------

TEST_F(StreamTest, FinishOnceEvenWhenCalledTwice) {
  EXPECT_TRUE(run(stream.finish()));
  // The second call succeeds without writing, as the single 22-byte end record on the wire shows
  // at the end of the test.
  EXPECT_TRUE(run(stream.finish()));
  const auto after = write(pattern_bytes(3, 3));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().display(), "session closed: stream already finished");
  EXPECT_EQ(frame_lengths(wire()), (std::vector<std::size_t>{22}));
}

TEST_F(StreamTest, ACutStreamIsTruncatedThenFailed) {
  send_raw(first_record(2, pattern_bytes(2, 4)));
  // Shuts the pipe down without an end record. A connection can be cut by someone other than the
  // peer, so only the sealed end record counts as a proper ending.
  ASSERT_TRUE(run(raw.writer->shutdown()));
  auto first = read();
  // The message that arrived whole before the cut is still delivered. The cut is reported by the
  // read after it.
  ASSERT_TRUE(first && *first);
  auto cut = read();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "stream truncated before authenticated end");
  EXPECT_EQ(read().error().display(), "protocol: stream failed earlier");
  EXPECT_TRUE(stream.reader().failed());
}

TEST_F(StreamTest, AfterTheEndNothingMoreIsRead) {
  const std::vector<std::uint8_t> end = {0xFF, 0xFF, 0xFF, 0xFF};
  send_raw(frame(end));
  send_raw(std::vector<std::uint8_t>{0x00});  // would be a truncated header if it were read
  // The end is remembered and repeated as an empty result, without touching the pipe.
  for (int i = 0; i < 3; ++i) {
    auto r = read();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  EXPECT_TRUE(stream.reader().end_received());
}

// ---- malformed records ------------------------------------------------------------

TEST_F(StreamTest, MalformedRecordsFailTheReadingHalf) {
  struct Case {
    std::string name;
    // A function rather than ready bytes, because each case must be sealed with the ciphers that
    // make() has just created for it.
    std::function<std::vector<std::uint8_t>(StreamTest&)> bytes;
    // Set where the reader has to meet the end of the pipe. Without it, such a read would wait for
    // the missing bytes instead of failing.
    bool shutdown_after;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"short record",
       [](StreamTest& t) {
         // A message's first record needs at least the four length bytes, and this one has three.
         return t.frame(std::vector<std::uint8_t>{0, 0, 1});
       },
       false, "protocol: short record"},
      {"data after end",
       [](StreamTest& t) {
         // The end marker must be the entire record. A fifth byte makes it an error, not a proper
         // end.
         return t.frame(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0});
       },
       false, "protocol: data after end of stream"},
      {"first record longer than its message",
       [](StreamTest& t) {
         return t.first_record(2, std::vector<std::uint8_t>{1, 2, 3});
       },
       false, "protocol: message length mismatch"},
      {"continuation longer than what is missing",
       [](StreamTest& t) {
         // The message still lacks 65516 - 65515 = 1 byte, and the continuation brings two.
         auto bytes = t.first_record(65516, pattern_bytes(65515, 5));
         const auto more = t.frame(std::vector<std::uint8_t>{1, 2});
         bytes.insert(bytes.end(), more.begin(), more.end());
         return bytes;
       },
       false, "protocol: message length mismatch"},
      {"header cut after one byte", [](StreamTest&) { return std::vector<std::uint8_t>{0x00}; }, true,
       "transport: io: frame header truncated"},
      {"body cut",
       [](StreamTest&) {
         // The header promises 0x20 = 32 bytes and three follow. A cut inside a frame is a
         // transport error, while a cut between frames is reported as truncation.
         return std::vector<std::uint8_t>{0x00, 0x20, 1, 2, 3};
       },
       true, "transport: io: early eof"},
      {"bit flipped",
       [](StreamTest& t) {
         auto bytes = t.first_record(3, std::vector<std::uint8_t>{1, 2, 3});
         // Index 5 lies inside the sealed length, after the two frame bytes. The failure is one of
         // authentication, not of length, so the altered length was not acted on.
         bytes[5] ^= 0x10;
         return bytes;
       },
       false, "crypto: record authentication failed"},
      {"body under a tag",
       [](StreamTest&) {
         // Three bytes cannot even hold the 16-byte tag. The result is the same error as for a tag
         // that does not match.
         return std::vector<std::uint8_t>{0x00, 0x03, 1, 2, 3};
       },
       false, "crypto: record authentication failed"},
      {"ended between records of a message",
       [](StreamTest& t) { return t.first_record(70000, pattern_bytes(65515, 6)); }, true,
       "stream truncated before authenticated end"},
  };
  for (const auto& c : cases) {
    make(1 << 20);
    send_raw(c.bytes(*this));
    if (c.shutdown_after) {
      ASSERT_TRUE(run(raw.writer->shutdown()));
    }
    auto r = read();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.error) << c.name;
    EXPECT_EQ(read().error().display(), "protocol: stream failed earlier") << c.name;
  }
}

TEST_F(StreamTest, ARecordDeliveredTwiceDoesNotOpen) {
  const auto record = first_record(1, std::vector<std::uint8_t>{9});
  send_raw(record);
  send_raw(record);
  ASSERT_TRUE(read());
  // The first copy moved the receiving nonce forward, so the second, sealed under the earlier
  // nonce, does not authenticate. Replayed records are stopped here, before the envelope's id is
  // looked at.
  EXPECT_EQ(read().error().display(), "crypto: record authentication failed");
}

TEST_F(StreamTest, ContinuationRecordsCarryAnyBytes) {
  // FF FF FF FF opening a continuation is data, and an empty continuation adds nothing.
  auto bytes = first_record(65519, pattern_bytes(65515, 7));
  const auto empty = frame({});
  bytes.insert(bytes.end(), empty.begin(), empty.end());
  const auto marker = frame(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF});
  bytes.insert(bytes.end(), marker.begin(), marker.end());
  send_raw(bytes);
  auto r = read();
  ASSERT_TRUE(r && *r);
  // The parts add up to 65515 + 0 + 4 = 65519. Inside an unfinished message the four FF bytes are
  // taken as data, since the end marker has meaning just where a new message may start.
  ASSERT_EQ((*r)->size(), 65519u);
  EXPECT_EQ(std::vector<std::uint8_t>((*r)->end() - 4, (*r)->end()), (std::vector<std::uint8_t>(4, 0xFF)));
}

TEST_F(StreamTest, AnEmptyMessageIsOneRecordOfItsLength) {
  send_raw(first_record(0, {}));
  auto r = read();
  // An empty message is a present but empty vector. The end of the stream is an absent one, so
  // callers must test the optional and not the size.
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->empty());
}

// ---- abandoned operations ---------------------------------------------------------

TEST_F(StreamTest, AReadAbandonedInsideAMessageFailsTheHalf) {
  // The first record of a two-record message, and nothing more for now.
  send_raw(first_record(70000, pattern_bytes(65515, 8)));
  // The read is moved into the deadline, which drops it after a second. By then it has taken the
  // first record out of the pipe, and those 65515 bytes are lost with it.
  auto op = stream.read_record();
  auto abandoned = run(rt::with_deadline(rt::never_cancelled(), std::chrono::seconds(1), std::move(op)));
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error(), rt::DeadlineError::timed_out);
  // The rest arrives, but the half does not take it as the start of a message.
  send_raw(frame(pattern_bytes(70000 - 65515, 9)));
  // Had the half gone on, the first four bytes of the remaining 4485 would have been read as a
  // message length. Failing keeps data from being taken for structure.
  auto next = read();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().display(), "protocol: stream failed earlier");
  EXPECT_TRUE(stream.reader().failed());
}

TEST_F(StreamTest, AReadAbandonedBetweenMessagesLeavesTheHalfInStep) {
  // Nothing has arrived when this read is dropped, so no record is consumed and no nonce used. The
  // half stays usable, which lets callers put a deadline on waiting for the next message.
  auto op = stream.read_record();
  auto abandoned = run(rt::with_deadline(rt::never_cancelled(), std::chrono::seconds(1), std::move(op)));
  ASSERT_FALSE(abandoned);
  send_raw(first_record(1, std::vector<std::uint8_t>{5}));
  auto next = read();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, std::vector<std::uint8_t>{5});
}

TEST_F(StreamTest, AWriteAbandonedInsideAMessageFailsTheHalf) {
  // A pipe that holds one record: the write of a three-record message blocks part-way.
  auto pair = test::stream_pair(70000);
  // On the wire this message takes over 200000 bytes and the pipe holds 70000, so with nobody
  // reading the write cannot finish before the deadline drops it.
  const auto message = pattern_bytes(200000, 10);
  auto op = pair.a.write_record(message);
  auto abandoned = run(rt::with_deadline(rt::never_cancelled(), std::chrono::seconds(1), std::move(op)));
  ASSERT_FALSE(abandoned);
  EXPECT_TRUE(pair.a.writer().failed());
  auto next = run(pair.a.write_record(pattern_bytes(10, 11)));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().display(), "protocol: stream failed earlier");
  // The end record is refused as well: it would tell the peer that a message sent in part was
  // complete.
  EXPECT_EQ(run(pair.a.finish()).error().display(), "protocol: stream failed earlier");
  // The peer sees a cut stream, never the next message as the rest of this one.
  auto seen = run(pair.b.read_record());
  ASSERT_FALSE(seen);
  const auto kind = seen.error().kind();
  // Which of the two it is depends on where the bytes stop: between frames it is a truncated
  // stream, inside a frame a transport error.
  EXPECT_TRUE(kind == SessionError::Kind::Truncated || kind == SessionError::Kind::Transport) << seen.error().display();
  EXPECT_EQ(run(pair.b.read_record()).error().display(), "protocol: stream failed earlier");
}

// ---- close ------------------------------------------------------------------------

TEST_F(StreamTest, CloseReturnsAtOnceWhenThePeerHasEnded) {
  auto pair = test::stream_pair();
  // The peer's end is already in the pipe, so close() finds it at once and has nothing to wait
  // for.
  ASSERT_TRUE(run(pair.b.finish()));
  const auto start = clock.now();
  EXPECT_TRUE(run(pair.a.close()));
  // No time passed on the fixture's clock, so the draining limit was not waited out.
  EXPECT_EQ(clock.now(), start);
  EXPECT_FALSE(pair.a.reader().valid());  // released
  // Closing also sent this side's own end record, so the peer sees a proper end and not a cut.
  auto end = run(pair.b.read_record());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(StreamTest, CloseDrainsForAtMostFiveSeconds) {
  auto pair = test::stream_pair();
  // The peer keeps sending and never ends.
  auto chatter = rt::spawn(ex(), [](SessionStream& s) -> rt::Task<void> {
    // One hundred messages at 100 ms apart last about ten seconds, well beyond the five that
    // close() is willing to drain.
    for (int i = 0; i < 100; ++i) {
      const auto m = pattern_bytes(100, static_cast<std::uint32_t>(i));
      if (!co_await s.write_record(m)) co_return;
      (void)co_await rt::sleep_for(std::chrono::milliseconds(100));
    }
  }(pair.b));
  const auto start = clock.now();
  // Running out of time is not an error: this side's end has been sent, and the peer's remaining
  // messages are given up.
  EXPECT_TRUE(run(pair.a.close()));
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(5));
  // The task holds a reference to pair.b, so it is stopped and waited for before the pair is
  // destroyed.
  chatter.abort();
  run_until([&] { return chatter.is_finished(); });
}

TEST_F(StreamTest, CloseReportsAReadingHalfThatFailedEarlier) {
  // A three-byte body cannot be opened and fails the reading half, while the writing half is
  // unaffected.
  send_raw(std::vector<std::uint8_t>{0x00, 0x03, 1, 2, 3});
  ASSERT_FALSE(read());
  auto closed = run(stream.close());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "protocol: stream failed earlier");
  // Collecting the wire returns only after the writer has shut down, so close() completed the
  // sending side before it reported the reading error.
  EXPECT_EQ(frame_lengths(wire()), (std::vector<std::size_t>{22}));  // its end went out first
}

TEST_F(StreamTest, CloseAfterFinishWritesNoSecondEnd) {
  ASSERT_TRUE(run(stream.finish()));
  const std::vector<std::uint8_t> end = {0xFF, 0xFF, 0xFF, 0xFF};
  // The peer's end lets close() return without draining to its time limit.
  send_raw(frame(end));
  EXPECT_TRUE(run(stream.close()));
  EXPECT_EQ(frame_lengths(wire()), (std::vector<std::size_t>{22}));
}

// ---- envelopes --------------------------------------------------------------------

TEST_F(StreamTest, APingEnvelopeIs49Bytes) {
  // The envelope contains the time of sending, so the clock is fixed to make its bytes
  // predictable.
  clock.set_wall(rt::WallTime(std::chrono::milliseconds(1700000000123)));
  ASSERT_TRUE(run(stream.send_empty(MessageType::Ping)));
  ASSERT_TRUE(run(stream.finish()));
  const auto bytes = wire();
  const auto plain = open_frame(std::span(bytes).first(frame_lengths(bytes)[0]));
  // Four bytes of message length and the 49 of the envelope.
  ASSERT_EQ(plain.size(), 53u);
  const std::vector<std::uint8_t> envelope(plain.begin() + 4, plain.end());
  // The first 13 bytes run up to the head of the 16-byte session id. Eight more lead to the
  // timestamp, which takes eight bytes, and four carry the payload: 13 + 16 + 8 + 8 + 4 = 49.
  std::vector<std::uint8_t> expected = {0xA6, 0x61, 0x76, 0x01, 0x62, 0x69, 0x64, 0x01, 0x63, 0x73, 0x69, 0x64, 0x50};
  const auto sid = test::test_session_id();
  expected.insert(expected.end(), sid.begin(), sid.end());
  for (std::uint8_t b : {0x62, 0x74, 0x79, 0x03, 0x62, 0x74, 0x73, 0x1B}) expected.push_back(b);
  const std::uint64_t ts = 1700000000123;
  // CBOR integers are written with the high byte first.
  for (int i = 7; i >= 0; --i) expected.push_back(static_cast<std::uint8_t>(ts >> (8 * i)));
  for (std::uint8_t b : {0x61, 0x70, 0x41, 0xF6}) expected.push_back(b);
  EXPECT_EQ(envelope, expected);
}

// The plaintexts of every record the stream wrote, once its writer has shut down.
std::vector<std::vector<std::uint8_t>> opened_records(StreamTest& t) {
  const auto bytes = t.wire();
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t at = 0;
  // Records must be opened in wire order, since each opening moves the nonce. The writer must also
  // be finished before this is called, or collecting the bytes would not end.
  for (const std::size_t n : StreamTest::frame_lengths(bytes)) {
    out.push_back(t.open_frame(std::span(bytes).subspan(at, n)));
    at += n;
  }
  return out;
}

TEST_F(StreamTest, APayloadSentInPlaceHasTheBytesOfACopiedOne) {
  struct Case {
    std::size_t size;
    // Bytes the caller writes in front of the payload, using up room.
    std::size_t caller_head;
  };
  // Sizes 23, 24 and 255 lie around the point where CBOR needs an extra length byte, and the large
  // ones around one record and several. Cases with a caller's head check that the room in front of
  // the payload is shared correctly between caller and session.
  const std::vector<Case> cases = {
      {0, 0},
      {1, 0},
      {23, 0},
      {24, 11},
      {255, 0},
      {65453, 0},
      {65454, 0},
      {65515, 0},
      {65519 * 3, 5},
      {1 << 20, 11},
      // More in front than the buffer kept room for: the copying path, same bytes.
      {1000, 16 + 60},
  };
  // The two sends being compared must carry the same timestamp.
  clock.set_wall(rt::WallTime(std::chrono::milliseconds(1700000000123)));
  for (const auto& c : cases) {
    const auto head = pattern_bytes(c.caller_head, 7);
    const auto body = pattern_bytes(c.size, static_cast<std::uint32_t>(c.size));
    std::vector<std::uint8_t> payload(head);
    payload.insert(payload.end(), body.begin(), body.end());

    make(4 << 20);
    ASSERT_TRUE(run(stream.writer().send_payload(MessageType::FbData, payload)));
    ASSERT_TRUE(run(stream.finish()));
    const auto copied = opened_records(*this);

    // A new stream, so that ids start at the same number as in the copied send and whole envelopes
    // can be compared.
    make(4 << 20);
    PayloadBuffer buffer(16, c.size + 100);
    std::copy(body.begin(), body.end(), buffer.tail().begin());
    buffer.resize(c.size);
    // Puts the caller's bytes directly before the payload, in the 16 bytes asked for above. In the
    // last case 76 bytes are prepended, which takes 60 from the session's own headroom.
    ASSERT_TRUE(buffer.prepend(head));
    ASSERT_EQ(buffer.size(), payload.size());
    ASSERT_TRUE(run(stream.writer().send_payload_in_place(MessageType::FbData, buffer)));
    ASSERT_TRUE(run(stream.finish()));
    EXPECT_EQ(opened_records(*this), copied) << c.size << " " << c.caller_head;
    // The buffer is ready for the next payload after clear().
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
    // Clearing restores the full headroom, including what the caller's bytes and the session's
    // heads had used. A buffer reused for many payloads does not run out of it.
    EXPECT_EQ(buffer.headroom(), PayloadBuffer::kSessionHeadroom + 16);
  }
}

TEST_F(StreamTest, MessagesSentTogetherHaveTheBytesOfOnesSentOneByOne) {
  // Runs of tiny answers, and messages around and past one record.
  const std::vector<std::vector<std::size_t>> cases = {
      {}, {0}, {3, 3, 3, 3}, {23, 0, 1000}, {65453, 65454, 1}, {65519 * 2 + 7, 5}};
  clock.set_wall(rt::WallTime(std::chrono::milliseconds(1700000000123)));
  for (const auto& sizes : cases) {
    std::vector<std::vector<std::uint8_t>> payloads;
    for (const std::size_t n : sizes) payloads.push_back(pattern_bytes(n, static_cast<std::uint32_t>(n)));
    // One more record after the batch. It would not open if the batch had used more or fewer
    // nonces than records written.
    const auto after = pattern_bytes(40, 3);

    make(4 << 20);
    for (const auto& p : payloads) ASSERT_TRUE(run(stream.writer().send_payload(MessageType::FileVerified, p)));
    ASSERT_TRUE(run(stream.write_record(after)));
    ASSERT_TRUE(run(stream.finish()));
    const auto one_by_one = opened_records(*this);

    make(4 << 20);
    ASSERT_TRUE(run(stream.writer().send_payloads(MessageType::FileVerified, payloads)));
    // The record after them takes the nonce that follows.
    ASSERT_TRUE(run(stream.write_record(after)));
    ASSERT_TRUE(run(stream.finish()));
    EXPECT_EQ(opened_records(*this), one_by_one) << sizes.size();
  }
}

// A payload laid out and sealed on another thread: begun, sealed, written.
// With `from_span`, sealed from the payload's bytes rather than its buffer.
SessionResult<void> send_sealed_away(test::SessionFixture& t, SessionStreamWriter& writer, PayloadBuffer& buffer,
                                     bool from_span = false) {
  // The three steps have a fixed order. Beginning and writing belong to the stream and run on its
  // executor, while the sealing between them needs no access to the stream and may run elsewhere.
  auto begun = t.run(writer.begin_sealed());
  if (!begun) return begun.error();
  // Holds an error until the thread assigns the outcome.
  SessionResult<SealedMessage> sealed = SessionError::protocol("not sealed");
  // Joined at once, so the references the thread uses stay valid and its result is visible when it
  // is read below.
  std::thread([&] {
    sealed = from_span ? begun->seal(MessageType::FbData, buffer.bytes()) : begun->seal(MessageType::FbData, buffer);
  }).join();
  if (!sealed) return sealed.error();
  return t.run(writer.write_sealed(std::move(*sealed)));
}

// `body` behind `caller_head` bytes the caller wrote in front of it, using up room.
PayloadBuffer buffer_of(std::span<const std::uint8_t> body, std::size_t caller_head = 0) {
  // Has one byte more than the body needs, so even an empty body gets a tail. `caller_head` must
  // fit the headroom, because the result of prepending is not looked at here.
  PayloadBuffer buffer(0, body.size() + 1);
  std::copy(body.begin(), body.end(), buffer.tail().begin());
  buffer.resize(body.size());
  buffer.prepend(pattern_bytes(caller_head, 9));
  return buffer;
}

TEST_F(StreamTest, APayloadSealedAwayHasTheBytesOfOneSealedInPlace) {
  // Sizes around one record, several, and a buffer without room left for the heads.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 0}, {65453, 0}, {65454, 5}, {65519 * 3, 0}, {1 << 20, 11}, {1000, PayloadBuffer::kSessionHeadroom - 4}};
  clock.set_wall(rt::WallTime(std::chrono::milliseconds(1700000000123)));
  for (const auto& [size, room] : cases) {
    const auto body = pattern_bytes(size, static_cast<std::uint32_t>(size));
    make(4 << 20);
    // Sending in place writes heads into the buffer's headroom, so each send gets a buffer of its
    // own.
    auto in_place = buffer_of(body, room);
    ASSERT_TRUE(run(stream.writer().send_payload_in_place(MessageType::FbData, in_place)));
    ASSERT_TRUE(run(stream.write_record(body)));
    ASSERT_TRUE(run(stream.finish()));
    const auto expected = opened_records(*this);

    // Sealing from a span must not depend on room around the bytes, and sealing from the buffer
    // may use it. Both have to give the same records.
    for (const bool from_span : {false, true}) {
      make(4 << 20);
      auto away = buffer_of(body, room);
      ASSERT_TRUE(send_sealed_away(*this, stream.writer(), away, from_span)) << size;
      // The records after it take the nonces that follow.
      ASSERT_TRUE(run(stream.write_record(body)));
      ASSERT_TRUE(run(stream.finish()));
      EXPECT_EQ(opened_records(*this), expected) << size << " " << room << " " << from_span;
    }
  }
}

TEST_F(StreamTest, AMessageBegunAndNotWrittenFailsTheHalf) {
  auto begun = run(stream.writer().begin_sealed());
  ASSERT_TRUE(begun);
  // From begin_sealed() until its message is written, the half refuses other writes, because the
  // begun message already owns the next id and nonces. An attempt in between makes the failure
  // lasting, so even another begin_sealed() is refused.
  EXPECT_EQ(run(stream.write_record(pattern_bytes(3, 2))).error().display(), "protocol: stream failed earlier");
  EXPECT_EQ(run(stream.writer().begin_sealed()).error().display(), "protocol: stream failed earlier");
  // Written without its sealing, it fails the same way; sealed twice, the
  // second seal is refused (it would reuse the message's id).
  make(1 << 20);
  auto again = run(stream.writer().begin_sealed());
  ASSERT_TRUE(again);
  auto buffer = buffer_of(pattern_bytes(100, 1));
  ASSERT_TRUE(again->seal(MessageType::FbData, buffer));
  // Sealed from a span this time, so the refusal comes from the message having been sealed and not
  // from a used buffer.
  const auto twice = pattern_bytes(100, 1);
  EXPECT_FALSE(again->seal(MessageType::FbData, std::span<const std::uint8_t>(twice)));
  // A default SealedMessage has no records. Writing it would leave a gap in the nonces, after
  // which the peer could open nothing more.
  EXPECT_EQ(run(stream.writer().write_sealed(SealedMessage())).error().display(), "protocol: stream failed earlier");
}

// Two messages begun at once, the second built while the first waits to go
// out: sealed and written in the order begun, they are the records of the
// same two sent one after the other. A seal out of turn is refused and may
// come again in turn; a write out of turn fails the half.
TEST_F(StreamTest, MessagesBegunTogetherGoOutInTheOrderBegun) {
  clock.set_wall(rt::WallTime(std::chrono::milliseconds(1700000000123)));
  const auto first = pattern_bytes(70000, 1);
  const auto second = pattern_bytes(3000, 2);
  auto one = buffer_of(first);
  auto two = buffer_of(second);
  // The expected bytes come from two ordinary sends, one after the other.
  ASSERT_TRUE(run(stream.writer().send_payload_in_place(MessageType::FbData, one)));
  ASSERT_TRUE(run(stream.writer().send_payload_in_place(MessageType::FbData, two)));
  ASSERT_TRUE(run(stream.finish()));
  const auto expected = opened_records(*this);

  make(4 << 20);
  one = buffer_of(first);
  two = buffer_of(second);
  // Two begins may follow each other directly. Their order fixes the order in which both must be
  // sealed and written.
  auto a = run(stream.writer().begin_sealed());
  auto b = run(stream.writer().begin_sealed());
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(stream.writer().failed());  // nothing else goes out meanwhile
  // The second message's id and nonces depend on how many records the first one takes, 70000 bytes
  // needing two, so it cannot be sealed yet. The refusal uses nothing up, and the same call
  // succeeds later.
  const auto early = b->seal(MessageType::FbData, two);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().display(), "protocol: message sealed before the one begun ahead of it");
  SessionResult<SealedMessage> sealed_a = SessionError::protocol("not sealed");
  SessionResult<SealedMessage> sealed_b = SessionError::protocol("not sealed");
  // Both are sealed before either is written, so the second can be prepared while the first is
  // still going out.
  std::thread([&] {
    sealed_a = a->seal(MessageType::FbData, one);
    sealed_b = b->seal(MessageType::FbData, two);
  }).join();
  ASSERT_TRUE(sealed_a && sealed_b);
  ASSERT_TRUE(run(stream.writer().write_sealed(std::move(*sealed_a))));
  ASSERT_TRUE(run(stream.writer().write_sealed(std::move(*sealed_b))));
  // With the last begun message written, the half is open again for ordinary sends such as
  // finish().
  EXPECT_FALSE(stream.writer().failed());
  ASSERT_TRUE(run(stream.finish()));
  EXPECT_EQ(opened_records(*this), expected);

  make(1 << 20);
  auto c = run(stream.writer().begin_sealed());
  auto d = run(stream.writer().begin_sealed());
  ASSERT_TRUE(c && d);
  auto small = buffer_of(pattern_bytes(10, 3));
  auto other = buffer_of(pattern_bytes(10, 4));
  auto sealed_c = c->seal(MessageType::FbData, small);
  auto sealed_d = d->seal(MessageType::FbData, other);
  ASSERT_TRUE(sealed_c && sealed_d);
  // Writing `d` first would put its nonces on the wire before those of `c`, and the peer could not
  // open either of them. The failure is lasting, so `c` is refused as well although its own turn
  // was next.
  EXPECT_EQ(run(stream.writer().write_sealed(std::move(*sealed_d))).error().display(),
            "protocol: stream failed earlier");
  EXPECT_EQ(run(stream.writer().write_sealed(std::move(*sealed_c))).error().display(),
            "protocol: stream failed earlier");
}

// An envelope of `payload` with this stream's session, cut into records of
// the given plaintext sizes (the last one takes the rest).
std::vector<std::uint8_t> envelope_records(StreamTest& t, std::span<const std::uint8_t> payload, std::uint64_t id,
                                           std::vector<std::size_t> sizes) {
  protocol::Envelope e;
  e.id = id;
  e.sid = test::test_session_id();
  e.ty = MessageType::FbData;
  e.p.assign(payload.begin(), payload.end());
  const auto message = protocol::encode_envelope(e);
  // The length is placed in front before cutting, so the first size in `sizes` includes these four
  // bytes. A first size of 10 carries six bytes of the envelope.
  std::vector<std::uint8_t> data = {
      static_cast<std::uint8_t>(message.size() >> 24), static_cast<std::uint8_t>(message.size() >> 16),
      static_cast<std::uint8_t>(message.size() >> 8), static_cast<std::uint8_t>(message.size())};
  data.insert(data.end(), message.begin(), message.end());
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    // Sizes past the end of the list mean full records, and the last record is cut to what
    // remains. A size of 0 gives an empty record and leaves `at` where it was, which still ends
    // because the list runs out.
    const std::size_t n = std::min(i < sizes.size() ? sizes[i] : kMaxRecordPlaintext, data.size() - at);
    const auto f = t.frame(std::span(data).subspan(at, n));
    out.insert(out.end(), f.begin(), f.end());
    at += n;
  }
  return out;
}

TEST_F(StreamTest, ADeferredReadOpensItsRestLaterWithTheSameBytes) {
  struct Case {
    std::string name;
    std::size_t payload;
    std::vector<std::size_t> records;  // plaintext sizes, then full records
  };
  const std::vector<Case> cases = {
      {"one record", 300, {}},
      {"full records", 1 << 20, {}},
      {"records smaller than the largest", 200000, {1000, 1000, 7, 65519, 0, 30000}},
      {"a first record shorter than the envelope's head", 100000, {10}},
  };
  for (const auto& c : cases) {
    make(4 << 20);
    const auto payload = pattern_bytes(c.payload, 3);
    send_raw(envelope_records(*this, payload, 1, c.records));
    // A second envelope behind the first shows whether the deferred records were taken off the
    // stream and their nonces accounted for.
    send_raw(envelope_records(*this, std::vector<std::uint8_t>{1, 2}, 2, {}));
    auto got = run(stream.reader().recv_envelope_deferred());
    ASSERT_TRUE(got && *got) << c.name << ": " << (got ? "end" : got.error().display());
    // Looked at before open(), while it still tells whether records were left sealed.
    const bool pending = !(*got)->rest.empty();
    // The payload view points into this buffer, so it has to stay alive until the comparison.
    // Taking it also frees the reader to go on with the next message in another buffer.
    MessageBuffer kept = stream.reader().take_message();
    ASSERT_TRUE((*got)->rest.open()) << c.name;
    EXPECT_TRUE(std::ranges::equal((*got)->envelope.p.view, payload)) << c.name;
    // Something stays sealed when the payload spans several records. The exception is the 10-byte
    // first record: it does not contain the envelope's whole head, so the message is opened in
    // full before it can be returned.
    EXPECT_EQ(pending, c.payload > 70000 && c.records != std::vector<std::size_t>{10}) << c.name;
    // The next message reads in step.
    auto next = run(stream.reader().recv_envelope_deferred());
    ASSERT_TRUE(next && *next) << c.name;
    EXPECT_EQ((*next)->envelope.id, 2u) << c.name;
    EXPECT_TRUE((*next)->rest.empty());
  }
}

TEST_F(StreamTest, ADeferredRecordThatDoesNotOpenFailsItsOpening) {
  auto bytes = envelope_records(*this, pattern_bytes(200000, 4), 1, {});
  // The first frame takes 65537 bytes, so byte 70000 is at offset 4463 of the second, behind its
  // two length bytes.
  bytes[70000] ^= 1;  // inside the second record
  send_raw(bytes);
  auto got = run(stream.reader().recv_envelope_deferred());
  // Receiving still succeeds, because the first record opens and holds the envelope's head. The
  // payload must not be relied on until open() has succeeded.
  ASSERT_TRUE(got && *got);
  MessageBuffer kept = stream.reader().take_message();
  auto opened = (*got)->rest.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "crypto: record authentication failed");
}

TEST_F(StreamTest, AnInPlaceSendIsRefusedAsACopiedOneIs) {
  PayloadBuffer buffer(0, kMaxMessageSize);
  // The payload alone is exactly at the limit, so the envelope around it pushes the message over.
  buffer.resize(kMaxMessageSize);
  auto too_large = run(stream.writer().send_payload_in_place(MessageType::FbData, buffer));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind(), SessionError::Kind::TooLarge);
  // The refused send used up id 1. Gaps are allowed, since the receiver asks only that ids grow.
  EXPECT_EQ(stream.writer().next_message_id(), 2u);
  // The refusal left nothing on the wire, so the half can still be finished.
  ASSERT_TRUE(run(stream.finish()));
  PayloadBuffer small(0, 10);
  small.resize(10);
  auto finished = run(stream.writer().send_payload_in_place(MessageType::FbData, small));
  ASSERT_FALSE(finished);
  EXPECT_NE(finished.error().display().find("stream already finished"), std::string::npos);
}

TEST_F(StreamTest, MessagesReadIntoOneBufferStayIntact) {
  // Growing, past the size kept between messages and back, on one stream.
  const std::vector<std::size_t> sizes = {5, 300001, 0, 3 << 20, 70000, 65515, 1};
  // Runs beside the reader because the 3 MiB message does not fit into the 1 MiB pipe.
  auto writer = rt::spawn(ex(), [](SessionStream& s, std::vector<std::size_t> sizes) -> rt::Task<bool> {
    for (const std::size_t n : sizes) {
      const auto m = pattern_bytes(n, static_cast<std::uint32_t>(n));
      auto w = co_await s.write_record(m);
      if (!w) co_return false;
    }
    auto e = co_await s.finish();
    co_return e.has_value();
  }(stream, sizes));
  // The raw peer's ciphers open what the stream sealed, so a second stream
  // on the far end reads it.
  auto far = SessionStream::standalone(kNoCapabilityKind,
                                       transport::TransportStream{std::move(raw.reader), std::move(raw.writer), 1},
                                       std::move(raw.ciphers), test::test_session_id());
  for (const std::size_t n : sizes) {
    // The view refers to the reader's own buffer, so it is compared before the next read can
    // overwrite it.
    auto got = run(far.reader().read_message_view());
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_TRUE(*got);
    const auto expected = pattern_bytes(n, static_cast<std::uint32_t>(n));
    // Given both ends of each range, std::equal also compares the lengths, so a view that is too
    // long or too short fails.
    EXPECT_TRUE(std::equal((*got)->begin(), (*got)->end(), expected.begin(), expected.end())) << n;
  }
  auto end = run(far.reader().read_message_view());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  auto wrote = run(writer.join());
  EXPECT_TRUE(wrote && *wrote);
}

// One stream writes envelopes made by hand and the other receives them. The sender does not
// correct ids, versions or sessions, so the checks under test are those of the receiver.
struct EnvelopeTest : test::SessionFixture {
  test::StreamPair pair = test::stream_pair();
  SessionResult<void> send(protocol::Envelope e) { return run(test::send_raw_envelope(pair.a.writer(), std::move(e))); }
  SessionResult<void> send_id(std::uint64_t id) {
    return send(test::envelope_of(pair.a.writer(), MessageType::Ping, id));
  }
  SessionResult<std::optional<protocol::Envelope>> recv() { return run(pair.b.recv_envelope()); }
  // Folds the outcomes into one string: the error's text, the accepted id, or "end". Each call
  // consumes one message.
  std::string recv_text() {
    auto r = recv();
    if (!r) return r.error().display();
    return *r ? fmt::format("id {}", (*r)->id) : "end";
  }
};

TEST_F(EnvelopeTest, IdsMustGrow) {
  for (std::uint64_t id : {7, 7, 5, 9}) ASSERT_TRUE(send_id(id));
  // The last accepted id stays at 7 while the repeated 7 and the older 5 are refused, and 9 then
  // passes. A refused id is not a lasting failure, since the records themselves were in order.
  EXPECT_EQ(recv_text(), "id 7");
  EXPECT_EQ(recv_text(), "replayed or reordered message id 7");
  EXPECT_EQ(recv_text(), "replayed or reordered message id 5");
  EXPECT_EQ(recv_text(), "id 9");
  EXPECT_EQ(pair.b.reader().last_accepted_id(), 9u);
}

TEST_F(EnvelopeTest, ARefusedEnvelopeDoesNotMoveTheLastId) {
  for (std::uint64_t id : {0, 7, 5, 8}) ASSERT_TRUE(send_id(id));
  EXPECT_EQ(recv_text(), "id 0");  // the first envelope of a stream may carry any id
  EXPECT_EQ(recv_text(), "id 7");
  EXPECT_EQ(recv_text(), "replayed or reordered message id 5");
  // Compared with 7, the last id accepted, and not with the refused 5.
  EXPECT_EQ(recv_text(), "id 8");
}

TEST_F(EnvelopeTest, VersionAndSessionAreChecked) {
  auto v2 = test::envelope_of(pair.a.writer(), MessageType::Ping, 1);
  v2.v = 2;
  auto other = test::envelope_of(pair.a.writer(), MessageType::Ping, 2);
  // One flipped bit in the last byte is enough to make it another session, so the whole id is
  // compared.
  other.sid[15] ^= 1;
  ASSERT_TRUE(send(v2));
  ASSERT_TRUE(send(other));
  // Id 1 was used by the first refused envelope and is below the second's 2. It passes only
  // because neither was recorded.
  ASSERT_TRUE(send_id(1));
  EXPECT_EQ(recv_text(), "protocol: unsupported envelope version 2");
  EXPECT_EQ(recv_text(), "protocol: envelope from another session");
  EXPECT_EQ(recv_text(), "id 1");  // neither moved the last id
}

TEST_F(EnvelopeTest, AnErrorEnvelopeIsThePeersError) {
  const protocol::ErrorPayload error{protocol::ErrorCode::NotSupported, "not implemented on this device"};
  ASSERT_TRUE(send(test::envelope_of(pair.a.writer(), MessageType::Error, 3, encode_payload(error))));
  // An error payload that cannot be decoded is still reported as a peer error, with a fixed text,
  // so a garbled refusal does not look like a fault of this stream.
  ASSERT_TRUE(send(test::envelope_of(pair.a.writer(), MessageType::Error, 4, {0x01})));
  ASSERT_TRUE(send_id(4));
  EXPECT_EQ(recv_text(), "peer error NotSupported: not implemented on this device");
  EXPECT_EQ(recv_text(), "peer error Internal: unreadable error");
  EXPECT_EQ(recv_text(), "replayed or reordered message id 4");  // the Error's id counted
}

TEST_F(EnvelopeTest, PairsInAnyOrderWithExtraKeys) {
  const auto sid = test::test_session_id();
  std::vector<std::uint8_t> bytes;
  codec::CborWriter w(bytes);
  // Six known keys and one extra, which is skipped with its array. Keys are found by name, not by
  // position.
  w.begin_map(7);
  w.text("p"), w.bytes(std::vector<std::uint8_t>{0xF6});
  w.text("zz"), w.begin_array(1), w.uint(1), w.end_array();
  w.text("ts"), w.uint(5);
  w.text("ty"), w.uint(0x0004);
  w.text("sid"), w.bytes(sid);
  w.text("id"), w.uint(12);
  w.text("v"), w.uint(1);
  w.end_map();
  ASSERT_TRUE(run(pair.a.write_record(bytes)));
  auto r = recv();
  ASSERT_TRUE(r && *r) << (r ? "end" : r.error().display());
  EXPECT_EQ((*r)->ty, MessageType::Pong);
  EXPECT_EQ((*r)->id, 12u);
  EXPECT_EQ((*r)->ts, 5u);
}

TEST_F(EnvelopeTest, DecodingFailuresLeaveTheStreamReadable) {
  auto unknown = test::envelope_of(pair.a.writer(), MessageType::Ping, 1);
  auto bytes = protocol::encode_envelope(unknown);
  // The ty value 03 follows the key "ty" (62 74 79): make it 0x0400 (19 04 00).
  const std::vector<std::uint8_t> key = {0x62, 0x74, 0x79};
  auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end()) + 3;
  *at = 0x19;
  // The head byte is changed first, because inserting may move the bytes and make `at` invalid.
  bytes.insert(at + 1, {0x04, 0x00});
  ASSERT_TRUE(run(pair.a.write_record(bytes)));
  const std::vector<std::uint8_t> not_a_map = {0x01};
  ASSERT_TRUE(run(pair.a.write_record(not_a_map)));
  ASSERT_TRUE(send_id(1));
  EXPECT_EQ(recv_text(), "protocol: decode: unknown message type 0x0400");
  EXPECT_TRUE(recv_text().starts_with("protocol: decode: "));
  // The record layer stayed in step through both failures, and the id 1 in the undecodable
  // envelope was not recorded, so this one may use it.
  EXPECT_EQ(recv_text(), "id 1");
}

// ---- typed messages ---------------------------------------------------------------

struct FileVerified {
  std::uint64_t file = 0;
  bool ok = false;
};
// Describes the struct to the codec: each wire name is tied to the member it fills. The names are
// part of the format and must match what the peer sends.
constexpr auto codec_record(codec::tag<FileVerified>) {
  return codec::record<FileVerified>("FileVerified", codec::field("file", &FileVerified::file),
                                     codec::field("ok", &FileVerified::ok));
}

TEST_F(EnvelopeTest, TypedMessagesBothWays) {
  ASSERT_TRUE(run(pair.a.send(MessageType::FileVerified, FileVerified{7, true})));
  ASSERT_TRUE(run(pair.b.send_empty(MessageType::Ack)));
  auto verified = run(pair.b.recv<FileVerified>(MessageType::FileVerified));
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->file, 7u);
  EXPECT_TRUE(verified->ok);
  EXPECT_TRUE(run(pair.a.recv<EmptyPayload>(MessageType::Ack)));
  // Ids start at 1 and count what this side sent. The message received from the other side has no
  // influence on them.
  EXPECT_EQ(pair.a.writer().next_message_id(), 2u);
}

TEST_F(EnvelopeTest, ATakenMessageOutlivesTheNextRead) {
  // The first message is the larger one, so the second would overwrite its beginning if both
  // shared a buffer.
  const auto first = pattern_bytes(300000, 1);
  const auto second = pattern_bytes(70000, 2);
  ASSERT_TRUE(send(test::envelope_of(pair.a.writer(), MessageType::FbData, 1, first)));
  ASSERT_TRUE(send(test::envelope_of(pair.a.writer(), MessageType::FbData, 2, second)));
  ASSERT_TRUE(run(pair.a.finish()));
  auto one = run(pair.b.reader().recv_envelope_view());
  ASSERT_TRUE(one && *one);
  // Moving the buffer out keeps its memory in place, so the first view stays valid for as long as
  // `held` does.
  MessageBuffer held = pair.b.reader().take_message();
  auto two = run(pair.b.reader().recv_envelope_view());
  ASSERT_TRUE(two && *two);
  const auto payload_of = [](const protocol::EnvelopeView& e) {
    return std::vector<std::uint8_t>(e.p.view.begin(), e.p.view.end());
  };
  EXPECT_EQ(payload_of(**one), first);
  EXPECT_EQ(payload_of(**two), second);
  EXPECT_EQ((*two)->id, 2u);
  // Returns the buffer for reuse, after which the first view must not be used. The first payload
  // has been compared by then.
  pair.b.reader().give_back(std::move(held));
  auto end = run(pair.b.reader().recv_envelope_view());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(EnvelopeTest, TheWrongTypeIsReportedAndConsumed) {
  ASSERT_TRUE(run(pair.a.send_empty(MessageType::Ack)));
  ASSERT_TRUE(run(pair.a.send_empty(MessageType::FbRoots)));
  auto wrong = run(pair.b.recv<EmptyPayload>(MessageType::FbEntries));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "protocol: expected FbEntries, got Ack");
  // The unexpected message was taken off the stream, so a caller that continues gets the one after
  // it and not the same one again.
  EXPECT_TRUE(run(pair.b.recv<EmptyPayload>(MessageType::FbRoots)));
}

TEST_F(EnvelopeTest, APayloadViewIsWhatTheCopiedReceiveGives) {
  const auto data = pattern_bytes(200000, 3);
  const protocol::ErrorPayload error{protocol::ErrorCode::BadRequest, "no"};
  ASSERT_TRUE(send(test::envelope_of(pair.a.writer(), MessageType::FbData, 1, data)));
  ASSERT_TRUE(send(test::envelope_of(pair.a.writer(), MessageType::Ack, 2, {0xF6})));
  ASSERT_TRUE(send(test::envelope_of(pair.a.writer(), MessageType::Error, 3, encode_payload(error))));
  ASSERT_TRUE(run(pair.a.finish()));
  auto view = run(pair.b.reader().recv_payload_view(MessageType::FbData));
  ASSERT_TRUE(view);
  EXPECT_TRUE(std::equal(view->view.begin(), view->view.end(), data.begin(), data.end()));
  // The wrong type, the peer's error and the end are reported in the same words as by the typed
  // receive, and each failure consumes its own message.
  auto wrong = run(pair.b.reader().recv_payload_view(MessageType::FbData));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "protocol: expected FbData, got Ack");
  auto refused = run(pair.b.reader().recv_payload_view(MessageType::FbData));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "peer error BadRequest: no");
  auto ended = run(pair.b.reader().recv_payload_view(MessageType::FbData));
  ASSERT_FALSE(ended);
  // Where a message is required, the peer's end is an error. recv_envelope() instead returns it as
  // an empty result.
  EXPECT_EQ(ended.error().display(), "session closed: stream ended");
}

TEST_F(EnvelopeTest, TheEmptyPayload) {
  struct Case {
    std::vector<std::uint8_t> p;
    bool accepted;
  };
  // Bytes after the null are ignored, as the third case shows. Other CBOR values, even an empty
  // map or a zero, are refused.
  const std::vector<Case> cases = {{{0xF6}, true},
                                   {{0xF7}, true},
                                   {{0xF6, 0x01, 0x02}, true},
                                   {{0xA0}, false},
                                   {{0x00}, false}};
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    // The id grows after refused payloads as well: the envelope was accepted before its payload
    // was decoded, so its id counts.
    ASSERT_TRUE(send(test::envelope_of(pair.a.writer(), MessageType::Ack, id++, c.p)));
    auto r = run(pair.b.recv<EmptyPayload>(MessageType::Ack));
    EXPECT_EQ(bool(r), c.accepted);
    if (!r) {
      EXPECT_TRUE(r.error().display().starts_with("protocol: decode: ")) << r.error().display();
    }
  }
}

TEST_F(EnvelopeTest, AfterThePeersEndEveryReceiveSaysStreamEnded) {
  ASSERT_TRUE(run(pair.a.finish()));
  for (int i = 0; i < 2; ++i) {
    auto r = run(pair.b.recv<EmptyPayload>(MessageType::Ack));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "session closed: stream ended");
  }
  EXPECT_EQ(recv_text(), "end");
}

TEST_F(EnvelopeTest, ASendAfterTheEndUsesItsId) {
  ASSERT_TRUE(run(pair.a.send_empty(MessageType::Ack)));
  ASSERT_TRUE(run(pair.a.finish()));
  auto late = run(pair.a.send_empty(MessageType::Ack));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "session closed: stream already finished");
  // The id is taken before the finished state is noticed, so ids 1 and 2 are gone although one
  // message was sent.
  EXPECT_EQ(pair.a.writer().next_message_id(), 3u);
}

TEST_F(EnvelopeTest, AnErrorReplyIsTheErrorThenTheEnd) {
  run(reply_error(pair.a, protocol::ErrorCode::BadRequest, "no such folder"));
  // The reply also finishes the writing half, so nothing may be sent after it.
  EXPECT_TRUE(pair.a.writer().finished());
  auto first = run(pair.b.recv<EmptyPayload>(MessageType::FbEntries));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "peer error BadRequest: no such folder");
  EXPECT_EQ(run(pair.b.recv<EmptyPayload>(MessageType::FbEntries)).error().display(), "session closed: stream ended");
  // On a finished stream it does nothing visible and returns normally.
  run(reply_feature_error(pair.a, protocol::ErrorCode::Internal, "late"));
  // The reply took id 1, and the late one took id 2 without sending anything.
  EXPECT_EQ(pair.a.writer().next_message_id(), 3u);
}

TEST_F(EnvelopeTest, AnErrorReplyToAPeerThatHasGoneCompletesQuietly) {
  // A small pipe, so the reply cannot just sit in its buffer.
  auto small = test::stream_pair(16);
  { auto gone = std::move(small.b); }
  // Each reply returns (run fails on a task that cannot finish) and reports
  // nothing, but nothing takes the reply as sent: the half is failed, not
  // finished, and refuses what would follow.
  run(reply_error(small.a, protocol::ErrorCode::BadRequest, std::string(4096, 'x')));
  EXPECT_TRUE(small.a.writer().failed());
  EXPECT_FALSE(small.a.writer().finished());
  run(reply_feature_error(small.a, protocol::ErrorCode::Internal, "again"));
  // A second reply on the failed half returns quietly too and does not turn the failure into a
  // proper finish.
  EXPECT_FALSE(small.a.writer().finished());
  const auto late = run(small.a.send_empty(MessageType::Ack));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "protocol: stream failed earlier");
}

}  // namespace
}  // namespace vhb::session
