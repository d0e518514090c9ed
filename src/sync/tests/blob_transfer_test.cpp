/*
 * Checks the transfer of one file as a BlobStart, some BlobData chunks and a BlobEnd that carries
 * the BLAKE3 hash. The message tests pin the exact bytes and the decoding rules. The fixture then
 * drives send_blob and receive_blob over a connected pair of session streams, either against each
 * other or with hand-made messages fed to the receiver alone. Whatever goes wrong on the way, the
 * destination must keep its old content and no partial file may remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <fstream>

#include "codec/api.hpp"
#include "codec/text.hpp"
#include "rt/spawn.hpp"
#include "session/payloads.hpp"
#include "session/tests/session_test_support.hpp"
#include "sync/blob_transfer.hpp"
#include "testing/drive.hpp"
#include "sync/tests/sync_test_files.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::sync {
namespace {

namespace fs = std::filesystem;
using namespace test;
using protocol::MessageType;

std::string hex(std::span<const std::uint8_t> b) { return codec::lower_hex(b); }
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(BlobMessagesTest, WorkedEncodings) {
  // The fields go out in declaration order, and an empty key is still written, as a zero-length
  // string.
  EXPECT_EQ(hex(codec::to_cbor(BlobStart{"a.txt", 5, 1'700'000'000, ""})),
            "a4646e616d6565612e7478746473697a6505686d6f6469666965641a6553f100636b657960");
  EXPECT_EQ(hex(encode_blob_data(bytes_of("hello"))),
            "a1646461746145"
            "68656c6c6f");
  // The dedicated encoder must give the same bytes as the general one, because the receiver
  // decodes both alike.
  EXPECT_EQ(encode_blob_data(bytes_of("hello")), codec::to_cbor(BlobData{bytes_of("hello")}));
  // A full chunk of 262,144 bytes gains an 11-byte header: 1 for the map, 5 for the field name and
  // 5 for the length. That makes 262,155, while the short "hello" above needs only 7 bytes of
  // header.
  const std::vector<std::uint8_t> full(kBlobChunkSize, 0);
  const auto chunk = encode_blob_data(full);
  EXPECT_EQ(chunk.size(), 262'155u);
  EXPECT_EQ(hex(std::span(chunk).first(11)),
            "a16464617461"
            "5a00040000");
  // The value 0xAB shows that the hash is one byte string: as an array of numbers each element
  // would take two bytes. Here it is 8 bytes of header plus 32, so 40.
  BlobEnd end{std::vector<std::uint8_t>(32, 0xAB)};
  const auto encoded = codec::to_cbor(end);
  EXPECT_EQ(encoded.size(), 40u);
  EXPECT_EQ(hex(std::span(encoded).first(8)),
            "a16468617368"
            "5820");
}

// Sets only the type and the payload; the other envelope fields keep their defaults.
protocol::Envelope envelope(MessageType ty, std::vector<std::uint8_t> p) {
  protocol::Envelope e;
  e.ty = ty;
  e.p = std::move(p);
  return e;
}

TEST(BlobMessagesTest, ReadingTheStart) {
  // {"size": 3, "name": "x", "extra": 1}: reordered, unknown key, no modified or key.
  const std::vector<std::uint8_t> reordered = {0xA3, 0x64, 's', 'i',  'z', 'e', 0x03, 0x64, 'n', 'a', 'm',
                                               'e',  0x61, 'x', 0x65, 'e', 'x', 't',  'r',  'a', 0x01};
  // Fields are matched by name, so order does not matter and unknown ones are skipped. An absent
  // time reads as 0 and an absent key as empty.
  auto read = read_blob_start(envelope(MessageType::BlobStart, reordered));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (BlobStart{"x", 3, 0, ""}));

  // Unlike the time and the key, the size has no default: without it the receiver could not tell a
  // whole file from a cut one.
  const std::vector<std::uint8_t> no_size = {0xA1, 0x64, 'n', 'a', 'm', 'e', 0x61, 'x'};
  auto missing = read_blob_start(envelope(MessageType::BlobStart, no_size));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "protocol: decode: missing field `size`");

  // A repeated field is an error, so neither the first nor the last value silently wins.
  const std::vector<std::uint8_t> twice = {0xA2, 0x64, 'n', 'a', 'm', 'e',  0x61, 'x',
                                           0x64, 'n',  'a', 'm', 'e', 0x61, 'y'};
  auto repeated = read_blob_start(envelope(MessageType::BlobStart, twice));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().display(), "protocol: decode: duplicate field `name`");

  // The payload is a CBOR null, which is no map either, yet the error names the message type: that
  // is checked before the payload is decoded.
  auto other = read_blob_start(envelope(MessageType::SyncDone, {0xF6}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "protocol: expected BlobStart, got SyncDone");
}

TEST(BlobMessagesTest, ClampedTimes) {
  using namespace std::chrono;
  const auto now = system_clock::time_point(seconds(1'800'000'000));
  // Zero stands for no known time and gives no value.
  EXPECT_FALSE(clamped_mtime(0, now));
  EXPECT_EQ(clamped_mtime(1'700'000'000, now), system_clock::time_point(seconds(1'700'000'000)));
  // Times up to one day (86,400 s) ahead of now are kept. This one lies exactly on the edge; later
  // ones are pulled back to it, and the largest 64-bit value must not overflow on the way.
  EXPECT_EQ(clamped_mtime(1'800'086'400, now), now + seconds(86'400));
  EXPECT_EQ(clamped_mtime(1'900'000'000, now), now + seconds(86'400));
  EXPECT_EQ(clamped_mtime(UINT64_MAX, now), now + seconds(86'400));
  // With now at the end of the clock's range, adding a day would overflow, so there is no result
  // even for a time far in the past.
  EXPECT_FALSE(clamped_mtime(5, system_clock::time_point::max()));
}

struct BlobFixture : ::testing::Test {
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  testing::TempDir dir;
  // The workers are joined before the members are destroyed, so no file job is still running when
  // the temporary folder goes.
  void TearDown() override { pool.join(); }
  BlobIo io() { return BlobIo{pool}; }

  // Sends `path` announced as `start` and receives it into `destination`.
  std::pair<session::ExtendedResult<crypto::Blake3Digest>, session::ExtendedResult<crypto::Blake3Digest>> travel(
      BlobStart start, fs::path path, fs::path destination, std::uint64_t limit = kMaxBlobSize) {
    auto pair = session::test::stream_pair();
    // The coroutine lambda captures nothing and takes its state as parameters. Parameters are
    // moved or copied into the coroutine frame, while captures would stay in the lambda object,
    // which may be gone when the coroutine resumes.
    return testing::block_on_real(
        ioc,
        [](session::SessionStream a, session::SessionStream b, BlobStart start, fs::path path, fs::path destination,
           std::uint64_t limit, BlobIo io) -> rt::Task<std::pair<session::ExtendedResult<crypto::Blake3Digest>,
                                                                 session::ExtendedResult<crypto::Blake3Digest>>> {
          // The sender is a task of its own, so that this coroutine can receive while the file is
          // still being sent.
          auto sender = rt::spawn(co_await boost::asio::this_coro::executor,
                                  [](session::SessionStream a, BlobStart start, fs::path path,
                                     BlobIo io) -> rt::Task<session::ExtendedResult<crypto::Blake3Digest>> {
                                    auto sending = send_blob(a, start, path, io);
                                    // The stream is finished after a failed send too. The receiver
                                    // then sees the end of the stream, which it reports as "stream
                                    // ended mid-file", instead of waiting for more data.
                                    auto sent = co_await std::move(sending);
                                    (void)co_await a.finish();
                                    co_return sent;
                                  }(std::move(a), start, path, io));
          // The caller of receive_blob reads the start itself, as it needs the name and size to
          // choose a destination. If no valid start comes, the result stays at "no start".
          auto head = co_await b.recv_envelope();
          session::ExtendedResult<crypto::Blake3Digest> received = session::ExtendedError::failed("no start");
          if (head && *head) {
            auto announced = read_blob_start(**head);
            if (announced) {
              auto receiving = receive_blob(b, *announced, destination, limit, io);
              received = co_await std::move(receiving);
            }
          }
          // Joined whatever the receiver returned, so that both results reach the test. The outer
          // value belongs to the join and the inner one to send_blob.
          auto joined = co_await sender.join();
          co_return std::pair{std::move(*joined), std::move(received)};
        }(std::move(pair.a), std::move(pair.b), std::move(start), std::move(path), std::move(destination), limit,
                                           io()));
  }

  // Feeds `messages` after the start, then the end of the stream, into receive_blob.
  session::ExtendedResult<crypto::Blake3Digest> receive_raw(
      BlobStart start, std::vector<std::pair<MessageType, std::vector<std::uint8_t>>> messages, fs::path destination,
      std::uint64_t limit = kMaxBlobSize) {
    auto pair = session::test::stream_pair();
    return testing::block_on_real(
        ioc,
        [](session::SessionStream a, session::SessionStream b, BlobStart start,
           std::vector<std::pair<MessageType, std::vector<std::uint8_t>>> messages, fs::path destination,
           std::uint64_t limit, BlobIo io) -> rt::Task<session::ExtendedResult<crypto::Blake3Digest>> {
          // The start is handed to receive_blob directly and never crosses the stream. The
          // messages and the end of the stream are sent before anything is read, so these sends
          // have to complete without a reader.
          for (auto& [ty, p] : messages) (void)co_await a.writer().send_payload(ty, p);
          (void)co_await a.finish();
          auto receiving = receive_blob(b, start, destination, limit, io);
          co_return co_await std::move(receiving);
        }(std::move(pair.a), std::move(pair.b), std::move(start), std::move(messages), std::move(destination), limit,
                                           io()));
  }
};

TEST_F(BlobFixture, FilesOfEverySizeArriveWholeWithTheirTime) {
  // The sizes lie around the chunk boundary: nothing, one byte, one short of a chunk, exactly one
  // chunk, and three chunks with 17 bytes over (786,449).
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, kBlobChunkSize - 1, kBlobChunkSize, kBlobChunkSize * 3 + 17}) {
    const auto content = session::test::pattern_bytes(size, static_cast<std::uint32_t>(size));
    const fs::path source = dir / "source.bin";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    const fs::path destination = dir / "in" / "deeper" / "copy.bin";
    write_text(dir / "in" / "deeper" / ".copy.bin.vhb-part-0", "");  // someone else's leftover stays
    auto [sent, received] = travel(BlobStart{"copy.bin", size, 1'700'000'000, "k"}, source, destination);
    ASSERT_TRUE(sent) << sent.error().display();
    ASSERT_TRUE(received) << received.error().display();
    EXPECT_EQ(*sent, crypto::blake3_hash(std::span<const std::uint8_t>(content)));
    EXPECT_EQ(*received, *sent);
    EXPECT_EQ(read_text(destination), std::string(content.begin(), content.end()));
    // The time must be the announced one, not that of the source file, which was written just now.
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
    // Only the leftover and the finished copy are there: the receiver has removed or renamed its
    // own partial file without touching one that is not its own.
    EXPECT_EQ(names_in(destination.parent_path()), (std::vector<std::string>{".copy.bin.vhb-part-0", "copy.bin"}));
    fs::remove_all(dir / "in");
  }
}

TEST_F(BlobFixture, TheSenderStopsWhenTheFileIsNotTheAnnouncedSize) {
  write_text(dir / "photo.jpg", std::string(1500, 'x'));
  // 1,500 bytes against 1,000 announced. The sender gives up without a BlobEnd, so the receiver
  // has nothing to verify and fails as well.
  auto [grew, grew_received] = travel(BlobStart{"photo.jpg", 1000, 0, ""}, dir / "photo.jpg", dir / "out.jpg");
  ASSERT_FALSE(grew);
  EXPECT_EQ(grew.error().display(), "photo.jpg grew while sending");
  ASSERT_FALSE(grew_received);
  EXPECT_EQ(grew_received.error().display(), "session closed: stream ended mid-file");

  // Now the file ends after 500 of the 1,000 bytes. The two failures have different texts, because
  // too much and too little data are noticed at different points.
  write_text(dir / "photo.jpg", std::string(500, 'x'));
  auto [shrank, shrank_received] = travel(BlobStart{"photo.jpg", 1000, 0, ""}, dir / "photo.jpg", dir / "out.jpg");
  ASSERT_FALSE(shrank);
  EXPECT_EQ(shrank.error().display(), "photo.jpg changed while sending");
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));

  // Only the sender's result matters here; the open error reaches the caller as it came from the
  // system.
  auto [missing, _] = travel(BlobStart{"gone", 1, 0, ""}, dir / "gone", dir / "out.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "io: No such file or directory");
}

TEST_F(BlobFixture, EveryBadFileLeavesTheDestinationAsItWas) {
  const auto data = [](std::string_view s) { return encode_blob_data(bytes_of(s)); };
  // Builds an end whose hash may be damaged. A cut of 31 drops the last byte and 33 appends a
  // zero, while flip changes bits of the first byte and 0 leaves it alone.
  const auto end_of = [](std::string_view s, std::size_t cut = 32, std::uint8_t flip = 0) {
    auto digest = crypto::blake3_hash(s);
    std::vector<std::uint8_t> h(digest.begin(), digest.end());
    h.resize(cut, 0);
    h[0] ^= flip;
    return codec::to_cbor(BlobEnd{h});
  };
  using Messages = std::vector<std::pair<MessageType, std::vector<std::uint8_t>>>;
  // In "grown" the second chunk makes 5 bytes of 4, which fails before any end arrives. In
  // "shrunk" the hash is right for "abc", so only the missing byte can be the cause. "Over the
  // limit" sends no messages at all: the announced size alone must be refused, or the error would
  // be that of an ended stream.
  const struct {
    const char* name;
    std::uint64_t size;
    Messages messages;
    std::uint64_t limit;
    const char* error;
  } cases[] = {
      {"grown",
       4,
       {{MessageType::BlobData, data("abc")}, {MessageType::BlobData, data("de")}},
       kMaxBlobSize,
       "more data than announced"},
      {"shrunk",
       4,
       {{MessageType::BlobData, data("abc")}, {MessageType::BlobEnd, end_of("abc")}},
       kMaxBlobSize,
       "f.txt failed verification"},
      {"bad hash",
       4,
       {{MessageType::BlobData, data("abcd")}, {MessageType::BlobEnd, end_of("abcd", 32, 1)}},
       kMaxBlobSize,
       "f.txt failed verification"},
      {"short hash",
       4,
       {{MessageType::BlobData, data("abcd")}, {MessageType::BlobEnd, end_of("abcd", 31)}},
       kMaxBlobSize,
       "f.txt failed verification"},
      {"long hash",
       4,
       {{MessageType::BlobData, data("abcd")}, {MessageType::BlobEnd, end_of("abcd", 33)}},
       kMaxBlobSize,
       "f.txt failed verification"},
      {"another start",
       4,
       {{MessageType::BlobData, data("ab")}, {MessageType::BlobStart, codec::to_cbor(BlobStart{})}},
       kMaxBlobSize,
       "unexpected BlobStart inside a file"},
      {"sync done", 4, {{MessageType::SyncDone, {0xF6}}}, kMaxBlobSize, "unexpected SyncDone inside a file"},
      {"stream ends", 4, {{MessageType::BlobData, data("ab")}}, kMaxBlobSize, "session closed: stream ended mid-file"},
      {"undecodable", 4, {{MessageType::BlobData, {0xA0}}}, kMaxBlobSize, "protocol: decode: missing field `data`"},
      {"over the limit", 5, {}, 4, "f.txt is larger than allowed"},
  };
  for (const auto& c : cases) {
    // Written afresh for each case, so that "old" afterwards proves this case left the file alone.
    write_text(dir / "f.txt", "old");
    auto got = receive_raw(BlobStart{"f.txt", c.size, 0, ""}, c.messages, dir / "f.txt", c.limit);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().display(), c.error) << c.name;
    EXPECT_EQ(read_text(dir / "f.txt"), "old") << c.name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.txt"}) << c.name;
  }
}

TEST_F(BlobFixture, AnyChunkingAndALimitOfExactlyTheSize) {
  write_text(dir / "f.txt", "old");
  // Chunks may be empty or of uneven length: 0, 2 and 3 bytes make up the announced 5. The limit
  // is 5 too, so a file of exactly the limit is accepted.
  auto got = receive_raw(BlobStart{"f.txt", 5, 0, ""},
                         {{MessageType::BlobData, encode_blob_data({})},
                          {MessageType::BlobData, encode_blob_data(bytes_of("he"))},
                          {MessageType::BlobData, encode_blob_data(bytes_of("llo"))},
                          {MessageType::BlobEnd, codec::to_cbor(BlobEnd{[] {
                             auto d = crypto::blake3_hash(std::string_view("hello"));
                             return std::vector<std::uint8_t>(d.begin(), d.end());
                           }()})}},
                         dir / "f.txt", 5);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(read_text(dir / "f.txt"), "hello");
}

}  // namespace
}  // namespace vhb::sync
