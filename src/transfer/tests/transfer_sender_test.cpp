/*
 * Runs the sending side against a scripted receiver at the far end of a session or stream pair. A
 * script drives a Receiver through offer, accept, data, verification and ack, and what arrives is
 * recorded in a shared Seen that the test reads afterwards. The fixture runs the receiver as a
 * task beside the sender, then gathers the progress records and the sender's result. Tests that
 * depend on measured rates or on a stalled worker thread run in real time. Plain tests of the
 * resume and lane arithmetic close it.
 */
#include "transfer/transfer_sender.hpp"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "log/capture.hpp"
#include "protocol/capability.hpp"
#include "rt/heap_trim.hpp"
#include "rt/mpsc.hpp"
#include "session/feature_stream.hpp"
#include "session/tests/session_test_support.hpp"
#include "rt/sleep.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/chunk_codec.hpp"
#include "transfer/manifest_builder.hpp"
#include "transfer/receive_files.hpp"
#include "transfer/transfer_journal.hpp"
#include "transfer/transfer_messages.hpp"
#include "transfer/transfer_results.hpp"

namespace vhb::transfer {
namespace {

namespace st = session::test;
using protocol::MessageType;
using session::SessionStream;

// What the scripted receiver saw, and the files it rebuilt from the data.
struct Seen {
  // Kept as raw bytes: a test can look at the first byte, and an empty vector means that no offer
  // came.
  std::vector<std::uint8_t> offer;
  std::vector<MessageType> types;  // every message after the offer, in order
  std::vector<std::uint8_t> complete_payload;
  std::string cancel_reason;
  bool end = false;  // the sender's end of stream arrived
  // Rebuilt by offset, so the order in which lanes deliver their chunks does not matter.
  std::map<std::uint32_t, std::vector<std::uint8_t>> files;
  std::map<std::uint32_t, std::vector<std::uint64_t>> chunks;  // indexes as they came
  std::vector<std::uint32_t> zstd_chunks;                      // files of compressed chunks
};

// The far end of one stream. Every extra lane gets a Receiver of its own, and all of them share
// one `seen`. `manifest` is supplied by the test and not taken from the offer; chunk lengths and
// offsets are worked out from it, so it must describe the same files in the same order with the
// same chunk size.
struct Receiver {
  SessionStream stream;
  TransferManifest manifest;
  std::shared_ptr<Seen> seen;

  // False when the stream ends or fails before an offer, as after a cancel ahead of the start; the
  // scripts then stop.
  rt::Task<bool> read_offer() {
    auto offer = co_await stream.reader().recv_payload(MessageType::FileOffer);
    if (!offer) co_return false;
    seen->offer = std::move(*offer);
    co_return true;
  }
  // A failed write is ignored, so a script runs on when the sender has already given up; the tests
  // judge the sender's result instead. The flush pushes the message out before the script goes on
  // to wait for a reply.
  rt::Task<void> send(MessageType ty, std::vector<std::uint8_t> payload) {
    auto sending = stream.writer().send_payload(ty, std::move(payload));
    (void)co_await std::move(sending);
    (void)co_await stream.writer().flush();
  }
  rt::Task<void> accept(FileAccept a) {
    auto sending = send(MessageType::FileAccept, codec::to_cbor(a));
    co_await std::move(sending);
  }

  // Grows the file only when the piece reaches past its present end, so pieces may come in any
  // order. With chunks of 4096, index 2 lands at 8192; a gap before it holds zeros until its own
  // chunk comes, and keeps them if that chunk was resumed and is not sent.
  void place(std::uint32_t file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    auto& out = seen->files[file];
    if (out.size() < offset + bytes.size()) out.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  // A plain function and not a coroutine, because ASSERT_TRUE leaves through `return`, which a
  // coroutine may not contain. Messages that carry no file data pass through untouched.
  void take_data(const protocol::Envelope& e) {
    if (e.ty == MessageType::FileChunk) {
      auto c = codec::from_cbor<FileChunk>(e.p);
      ASSERT_TRUE(c);
      const auto size = manifest.files.at(c->file).size;
      // The plain length is worked out from the manifest, since only the last chunk of a file may
      // be shorter: a file of 5 * 4096 + 17 bytes has 17 bytes at index 5. Hashes cover the plain
      // bytes, so decoding comes before the check.
      auto plain = decode_chunk(c->z, c->data.bytes(), chunk_length(size, manifest.chunk_size, c->index));
      ASSERT_TRUE(plain);
      EXPECT_TRUE(c->hash.matches(chunk_hash(plain->bytes())));
      if (c->z == kCodecZstd) seen->zstd_chunks.push_back(c->file);
      seen->chunks[c->file].push_back(c->index);
      place(c->file, c->index * manifest.chunk_size, plain->bytes());
    } else if (e.ty == MessageType::FileSmall) {
      auto s = codec::from_cbor<FileSmall>(e.p);
      ASSERT_TRUE(s);
      EXPECT_TRUE(s->hash.matches(chunk_hash(s->data.bytes())));
      seen->files[s->file].assign(s->data.bytes().begin(), s->data.bytes().end());
    } else if (e.ty == MessageType::FileBatch) {
      auto b = codec::from_cbor<FileBatch>(e.p);
      ASSERT_TRUE(b);
      std::uint64_t total = 0;
      // A batch holds its files' contents back to back. The sum of the lengths is the plain size
      // that decoding needs, and `at` then walks through the result: lengths 2 and 1 give bytes 0
      // to 1 to the first file and byte 2 to the second.
      for (const auto& f : b->files) total += f.len;
      auto plain = decode_chunk(b->z, b->data.bytes(), total);
      ASSERT_TRUE(plain);
      std::size_t at = 0;
      for (const auto& f : b->files) {
        const auto bytes = plain->bytes().subspan(at, f.len);
        EXPECT_TRUE(f.hash.matches(chunk_hash(bytes)));
        seen->files[f.file].assign(bytes.begin(), bytes.end());
        at += f.len;
      }
    }
  }

  // Reads until `until` (or the end or a failure), keeping what came.
  rt::Task<void> read_until(MessageType until) {
    for (;;) {
      auto e = co_await stream.reader().recv_envelope();
      // A failed receive returns without setting `end`; only an empty envelope, the clean end,
      // sets it. Tests rely on this to tell a finished stream from one that broke off.
      if (!e) co_return;
      if (!*e) {
        seen->end = true;
        co_return;
      }
      seen->types.push_back((*e)->ty);
      // Recorded before the stop check below, so the message that ends the reading is kept as
      // well.
      take_data(**e);
      if ((*e)->ty == MessageType::TransferComplete) seen->complete_payload = (*e)->p;
      if ((*e)->ty == MessageType::FileCancel) {
        auto c = codec::from_cbor<FileCancel>((*e)->p);
        if (c) seen->cancel_reason = c->reason;
      }
      if ((*e)->ty == until) co_return;
    }
  }
  // No Hello comes on a transfer stream, so this reads until the stream ends or fails.
  rt::Task<void> drain() { co_await read_until(MessageType::Hello); }

  // Reports every file of the manifest with the same verdict, including those that were empty or
  // already held.
  rt::Task<void> verify_all(bool ok = true) {
    for (std::uint32_t i = 0; i < manifest.files.size(); ++i) {
      auto sending = send(MessageType::FileVerified, codec::to_cbor(FileVerified{i, ok}));
      co_await std::move(sending);
    }
  }
  rt::Task<void> ack() {
    auto sending = send(MessageType::Ack, session::encode_payload(session::EmptyPayload{}));
    co_await std::move(sending);
  }
};

using Script = std::function<rt::Task<void>(Receiver&)>;

// One zero per file means that nothing is held yet. The list must be as long as the file list, or
// the sender refuses it. The other fields keep their defaults, and without small_files even a file
// of 100 bytes travels as a chunk followed by its FileEnd.
FileAccept plain_accept(std::size_t files) { return FileAccept{std::vector<std::uint64_t>(files, 0)}; }

// The whole exchange of a receiver that takes everything.
Script good_receiver(FileAccept a) {
  // A coroutine lambda reaches its captures through the closure object, which therefore has to
  // outlive the coroutine. `exchange` sees to that by keeping the script in the frame of the task
  // that awaits it.
  return [a](Receiver& r) -> rt::Task<void> {
    if (!co_await r.read_offer()) co_return;
    co_await r.accept(a);
    co_await r.read_until(MessageType::TransferComplete);
    co_await r.verify_all();
    co_await r.ack();
    // Reading on after the ack is what notices the sender's clean end and sets seen->end; only
    // then does the receiver finish its own side.
    co_await r.drain();
    (void)co_await r.stream.finish();
  };
}

// Alice sends over `ours` and bob receives over `theirs`. `manifest.files`, `paths` and the keys
// of `contents` share one index, the file number on the wire, and must stay in step; add_file
// keeps them so. `progress` collects the records of each exchange run in the test.
struct SenderTest : st::SessionPairFixture {
  testing::TempDir dir;
  rt::WorkerPool pool{2};
  TransferManifest manifest;
  std::vector<std::filesystem::path> paths;
  std::map<std::uint32_t, std::vector<std::uint8_t>> contents;
  // Copies share one state, so a script can stop the send through its own copy. A cancelled token
  // stays cancelled; a test that sends again needs a new one.
  rt::CancellationToken cancel;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::vector<TransferProgress> progress;

  void SetUp() override {
    connect_trusted(st::make_device("alice"), st::make_device("bob"));
    manifest.transfer_id = "00112233445566778899aabbccddeeff";
    manifest.chunk_size = 4096;
  }
  void TearDown() override {
    // Waits for the workers' jobs first, so that none is still running while the sessions close
    // and the members are destroyed.
    pool.join();
    close_sessions();
  }

  void add_file(const std::string& name, std::vector<std::uint8_t> bytes) {
    const auto path = dir / name;
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      // An empty vector's data() may be null, so fwrite is skipped; opening the file has already
      // created it with no content.
      if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      }
      std::fclose(f);
    }
    // Taken before the push_back below, when the size is still the index of the new entry.
    contents[static_cast<std::uint32_t>(manifest.files.size())] = bytes;
    manifest.files.push_back(FileEntry{{name}, bytes.size(), 0});
    manifest.total_size += bytes.size();
    paths.push_back(path);
  }
  void add_text_file(const std::string& name, std::size_t size) {
    std::vector<std::uint8_t> text(size);
    // The line of 27 characters repeats, so chunks of this text shrink under zstd, unlike those
    // made from pattern_bytes.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>("lorem ipsum dolor sit amet\n"[i % 27]);
    add_file(name, std::move(text));
  }

  // Opens the stream on our session only once `exchange` has set the receiver going. Without an
  // `opener` the sender is given no means to open extra lanes.
  TransferResult<TransferSummary> send(Script script, LaneOpener opener = {}) {
    return exchange(std::move(script), [&](std::optional<ProgressSink> sink) {
      auto opened = run(session::open_feature_stream(*ours, protocol::Capability::FileTransfer));
      EXPECT_TRUE(opened);
      return send_files_to_device(
          pool, SendFilesInput{std::move(*opened), manifest, paths, st::make_device("bob").identity.info.device_id,
                               std::move(sink), cancel, std::move(opener)});
    });
  }
  // The sender that `start` makes against the scripted receiver.
  TransferResult<TransferSummary> exchange(
      Script script,
      const std::function<rt::Task<TransferResult<TransferSummary>>(std::optional<ProgressSink>)>& start) {
    // Captures nothing and takes its arguments by value, so the spawned coroutine has the session,
    // script and manifest in its own frame.
    auto receiving = [](session::Session s, Script script, TransferManifest m,
                        std::shared_ptr<Seen> seen) -> rt::Task<void> {
      auto accepted = co_await s.accept_stream();
      if (!accepted) co_return;
      Receiver r{std::move(*accepted), std::move(m), std::move(seen)};
      co_await script(r);
    };
    auto receiver = rt::spawn(ex(), receiving(*theirs, std::move(script), manifest, seen));
    auto [sink, records] = rt::unbounded_channel<TransferProgress>();
    auto result = run(start(std::move(sink)));
    // A receiver may have nothing to finish, as when no stream was ever opened, so it is aborted
    // after 30 seconds. The second wait lets the abort take effect, so that nothing writes to
    // `seen` while the test reads it.
    run_until([&] { return receiver.is_finished(); }, std::chrono::seconds(30));
    receiver.abort();
    run_until([&] { return receiver.is_finished(); });
    while (auto r = records.take()) progress.push_back(std::move(*r));
    return result;
  }
  static std::string outcome(const TransferResult<TransferSummary>& r) { return r ? "ok" : r.error().display(); }
};

// Turns on whole small files, batches and zstd together and uses a file for each size class: six
// chunks of which the last has 17 bytes, three full chunks, nothing at all, well under a chunk,
// and exactly one chunk, the largest that may go whole.
TEST_F(SenderTest, OffersTheManifestAndDeliversEveryFileOnOneLane) {
  add_text_file("chunked.txt", 5 * 4096 + 17);
  add_file("random.bin", st::pattern_bytes(3 * 4096, 7));
  add_file("empty", {});
  add_text_file("small-a.txt", 700);
  add_file("small-b.bin", st::pattern_bytes(4096, 9));
  FileAccept a = plain_accept(5);
  a.small_files = true;
  a.batch = true;
  a.codecs = {"zstd"};
  auto result = send(good_receiver(a));
  ASSERT_TRUE(result) << result.error().display();

  auto offered = read_transfer_manifest(seen->offer);
  ASSERT_TRUE(offered);
  EXPECT_EQ(*offered, manifest);
  EXPECT_EQ(seen->offer.front(), 0xA8);  // a map of eight entries, nothing else offered
  for (const auto& [file, bytes] : contents) EXPECT_EQ(seen->files[file], bytes) << "file " << file;
  EXPECT_FALSE(seen->zstd_chunks.empty());  // the text went compressed
  // The incompressible random.bin was sent under the same accepted codec and still came raw, so
  // zstd is used per chunk and only where it pays.
  for (auto f : seen->zstd_chunks) EXPECT_EQ(f, 0U);
  // With no lanes in the accept, the message has the empty payload. Once lanes are accepted it is
  // a map, even when no extra lane was opened.
  EXPECT_EQ(seen->complete_payload, std::vector<std::uint8_t>{protocol::kEmptyPayload});
  EXPECT_TRUE(seen->end);
  EXPECT_EQ(result->transfer_id, manifest.transfer_id);
  EXPECT_EQ(result->files, 5U);
  EXPECT_EQ(result->bytes, manifest.total_size);
  EXPECT_EQ(result->resumed_bytes, 0U);
  EXPECT_TRUE(result->saved_paths.empty());

  ASSERT_FALSE(progress.empty());
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i].bytes_done, progress[i - 1].bytes_done);
    EXPECT_GE(progress[i].files_done, progress[i - 1].files_done);
  }
  EXPECT_EQ(progress.back().bytes_done, manifest.total_size);
  EXPECT_EQ(progress.back().files_done, 5U);
  EXPECT_EQ(progress.back().direction, TransferDirection::send);
}

TEST_F(SenderTest, TheHeapIsTrimmedOnceTheSendHasEnded) {
  add_file("random.bin", st::pattern_bytes(3 * 4096, 7));
  // The counter may already stand above zero from earlier sends in this process, so only its
  // growth counts. The request can follow the result, hence the wait below.
  const auto before = rt::heap_trims_requested();
  auto result = send(good_receiver(plain_accept(1)));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(run_until([&] { return rt::heap_trims_requested() > before; }));
}

TEST_F(SenderTest, ResumeSendsOnlyWhatTheReceiverLacks) {
  add_file("a.bin", st::pattern_bytes(5 * 4096 + 100, 1));
  add_file("b.bin", st::pattern_bytes(2 * 4096, 2));
  add_file("c.bin", st::pattern_bytes(100, 3));
  // Resume points count whole chunks already held. a.bin has six chunks and lacks the last four,
  // b.bin is held completely with its two, and c.bin has not been started.
  FileAccept a{{2, 2, 0}};
  auto result = send(good_receiver(a));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(seen->chunks[0], (std::vector<std::uint64_t>{2, 3, 4, 5}));
  EXPECT_TRUE(seen->chunks[1].empty());  // whole file held: only its end
  EXPECT_EQ(seen->chunks[2], (std::vector<std::uint64_t>{0}));
  // Even a file held in full gets its FileEnd, which carries the hash for the whole-file check.
  EXPECT_EQ(std::count(seen->types.begin(), seen->types.end(), MessageType::FileEnd), 3);
  EXPECT_EQ(result->resumed_bytes, 2 * 4096U + 2 * 4096U);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().resumed_from, result->resumed_bytes);
  // bytes_done includes the resumed 16384 bytes, so a resumed transfer also ends at the full size.
  EXPECT_EQ(progress.back().bytes_done, manifest.total_size);
}

TEST_F(SenderTest, MultiLaneOfferWithoutBulkCountsNoExtraLanes) {
  add_file("a.bin", st::pattern_bytes(3 * 4096, 1));
  FileAccept a = plain_accept(1);
  a.lanes = 4;
  int opened = 0;
  LaneOpener opener = [&opened]() -> rt::Task<session::SessionResult<SessionStream>> {
    // Being asked at all is the failure here: the count must stay at zero, and the error would
    // keep a mistaken call from getting a lane.
    ++opened;
    co_return session::SessionError::closed("not expected");
  };
  auto result = send(good_receiver(a), opener);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(opened, 0);  // less than 32 MiB of chunks: no manager
  // Lanes were accepted, so the count is written as {'lanes': 0} and not left out.
  EXPECT_EQ(seen->complete_payload, codec::to_cbor(TransferComplete{0}));
  EXPECT_EQ(seen->files[0], contents[0]);
}

// Each case lets the offer through and then has the receiver do one thing wrong, or has the caller
// cancel. The table pins both the sender's error text and the exact messages it wrote after the
// offer.
TEST_F(SenderTest, Failures) {
  struct Case {
    std::string name;
    Script script;
    std::string outcome;
    std::vector<MessageType> after_offer;  // what the receiver read after the offer
  };
  using MT = MessageType;
  // The drain after `then` keeps the receiver reading until the sender gives up, so seen->types
  // holds everything that was sent and not just what came before the misstep.
  auto after_offer = [](std::function<rt::Task<void>(Receiver&)> then) -> Script {
    return [then](Receiver& r) -> rt::Task<void> {
      if (!co_await r.read_offer()) co_return;
      co_await then(r);
      co_await r.drain();
    };
  };
  auto answer = [&](MT ty, std::vector<std::uint8_t> payload) {
    return after_offer([ty, payload](Receiver& r) { return r.send(ty, payload); });
  };
  auto accepting_then = [&](std::function<rt::Task<void>(Receiver&)> then) {
    return after_offer([then](Receiver& r) -> rt::Task<void> {
      auto accepting = r.accept(plain_accept(r.manifest.files.size()));
      co_await std::move(accepting);
      co_await then(r);
    });
  };
  // The file of 2 * 4096 bytes makes two chunks, then come its FileEnd and TransferComplete. By
  // then the sender has nothing left to send and is waiting for results.
  const std::vector<MT> data = {MT::FileChunk, MT::FileChunk, MT::FileEnd, MT::TransferComplete};
  // In "no answer" and "no acknowledgement" the receiver keeps the stream open and stays silent,
  // so the error comes from the sender's own time limit. A resume point of 2 would mean the whole
  // two-chunk file is held; 3 is the first value beyond it.
  const std::vector<Case> cases = {
      {"no answer",
       after_offer([](Receiver&) -> rt::Task<void> { co_return; }),
       "rejected by receiver: no answer from receiver",
       {}},
      {"stream ends",
       after_offer([](Receiver& r) -> rt::Task<void> { (void)co_await r.stream.finish(); }),
       "session: session closed: stream ended",
       {}},
      {"an error reply",
       after_offer(
           [](Receiver& r) { return send_error_reply(r.stream.writer(), protocol::ErrorCode::Rejected, "no room"); }),
       "session: peer error Rejected: no room",
       {}},
      {"another message",
       answer(MT::FileEnd, codec::to_cbor(FileEnd{0, {}})),
       "session: protocol: expected FileAccept, got FileEnd",
       {}},
      {"an undecodable accept",
       answer(MT::FileAccept, codec::to_cbor(FileCancel{"x"})),
       "session: protocol: decode: missing field `resume`",
       {}},
      {"resume list too short",
       answer(MT::FileAccept, codec::to_cbor(FileAccept{})),
       "protocol: resume vector length mismatch",
       {}},
      {"resume beyond the file",
       answer(MT::FileAccept, codec::to_cbor(FileAccept{{3}})),
       "protocol: resume point beyond file",
       {}},
      {"a file not verified", accepting_then([](Receiver& r) -> rt::Task<void> {
         co_await r.read_until(MT::TransferComplete);
         co_await r.verify_all(false);
       }),
       "file 0 failed whole-file verification", data},
      {"the receiver cancels", accepting_then([](Receiver& r) -> rt::Task<void> {
         co_await r.read_until(MT::TransferComplete);
         auto sending = r.send(MT::FileCancel, codec::to_cbor(FileCancel{std::string(kCancelledByReceiver)}));
         co_await std::move(sending);
       }),
       "rejected by receiver: cancelled by receiver", data},
      {"an early ack", accepting_then([](Receiver& r) -> rt::Task<void> {
         co_await r.read_until(MT::TransferComplete);
         co_await r.ack();
       }),
       "protocol: ack before all files verified", data},
      {"the receiver ends its side", accepting_then([](Receiver& r) -> rt::Task<void> {
         co_await r.read_until(MT::TransferComplete);
         (void)co_await r.stream.finish();
       }),
       "protocol: receiver closed early", data},
      {"no acknowledgement", accepting_then([](Receiver& r) -> rt::Task<void> {
         co_await r.read_until(MT::TransferComplete);
         co_await r.verify_all();
       }),
       "session: session closed: no acknowledgement from the receiver", data},
      {"cancelled while awaiting the answer",
       after_offer([this](Receiver&) -> rt::Task<void> {
         // The offer has been read and nothing answered, so the sender is past its start and
         // waiting for the accept when its token fires.
         cancel.cancel();
         co_return;
       }),
       "cancelled",
       {}},
      {"cancelled while awaiting the acknowledgement", accepting_then([this](Receiver& r) -> rt::Task<void> {
         co_await r.read_until(MT::TransferComplete);
         cancel.cancel();
       }),
       "cancelled", data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one session and one directory, so whatever a send changes is renewed.
    // Clearing the manifest also resets total_size, which add_file only adds to, and a.bin is
    // simply written over.
    manifest = {};
    manifest.transfer_id = "00112233445566778899aabbccddeeff";
    manifest.chunk_size = 4096;
    paths.clear();
    contents.clear();
    add_file("a.bin", st::pattern_bytes(2 * 4096, 5));
    cancel = rt::CancellationToken();
    // A new record for each case, so that messages of the previous one cannot mix into this
    // comparison.
    seen = std::make_shared<Seen>();
    EXPECT_EQ(outcome(send(c.script)), c.outcome);
    EXPECT_FALSE(seen->offer.empty());
    EXPECT_EQ(seen->types, c.after_offer);
    EXPECT_FALSE(seen->end);  // a failed send never ends its stream cleanly
  }
}

TEST_F(SenderTest, CancelledBeforeTheStartSendsNothing) {
  add_file("a.bin", st::pattern_bytes(100, 5));
  // `send` still opens the stream, but the token is looked at before the offer is written.
  cancel.cancel();
  EXPECT_EQ(outcome(send(good_receiver(plain_accept(1)))), "cancelled");
  EXPECT_TRUE(seen->offer.empty());
}

TEST_F(SenderTest, AnUnreadableFileFailsWithoutCompletingOrCancelling) {
  add_file("a.bin", st::pattern_bytes(3 * 4096, 5));
  add_file("gone.bin", st::pattern_bytes(3 * 4096, 6));
  // Removed after it was listed, so the offer goes out as usual and the error comes only when the
  // sender opens the file.
  std::filesystem::remove(paths[1]);
  auto result = send(good_receiver(plain_accept(2)));
  EXPECT_EQ(outcome(result), "io: " + paths[1].string() + ": No such file or directory");
  ASSERT_FALSE(result);
  // A read error is kept apart from a cancel: it sends no FileCancel and leaves the stream without
  // a clean end, so the receiver is not told that anyone chose to stop.
  EXPECT_FALSE(result.error().is_interruption());
  EXPECT_EQ(std::count(seen->types.begin(), seen->types.end(), MessageType::TransferComplete), 0);
  EXPECT_EQ(std::count(seen->types.begin(), seen->types.end(), MessageType::FileCancel), 0);
  EXPECT_FALSE(seen->end);
}

TEST_F(SenderTest, CancelWhileDataMovesSendsFileCancelThenTheEnd) {
  // 256 chunks leave plenty unsent when the cancel comes at the first one.
  add_file("big.bin", st::pattern_bytes(256 * 4096, 5));
  const rt::CancellationToken token = cancel;
  auto script = [token](Receiver& r) -> rt::Task<void> {
    if (!co_await r.read_offer()) co_return;
    auto accepting = r.accept(plain_accept(1));
    co_await std::move(accepting);
    co_await r.read_until(MessageType::FileChunk);
    token.cancel();
    co_await r.drain();
  };
  EXPECT_EQ(outcome(send(script)), "cancelled");
  ASSERT_FALSE(seen->types.empty());
  // A cancel in the middle of the data is announced and the stream then ends cleanly. A cancel
  // while waiting for the answer or the ack, as in the table above, sends neither FileCancel nor a
  // clean end.
  EXPECT_EQ(seen->types.back(), MessageType::FileCancel);
  EXPECT_EQ(seen->cancel_reason, "cancelled by sender");
  EXPECT_TRUE(seen->end);
  EXPECT_EQ(std::count(seen->types.begin(), seen->types.end(), MessageType::TransferComplete), 0);
  EXPECT_LT(seen->chunks[0].size(), 256U);
}

TEST_F(SenderTest, ACancelEndsTheSendAsCancelledWhateverTheLanesMetAfterIt) {
  // The receiver gives its stream up just as the caller cancels (as one does
  // on seeing another lane of the transfer stop): the write in flight fails,
  // and the send is still the caller's to have ended.
  add_file("big.bin", st::pattern_bytes(256 * 4096, 5));
  // Shared because each side moves its own end out of the pair: the receiving task takes `b` and
  // the send takes `a`.
  auto pair = std::make_shared<st::StreamPair>(st::stream_pair());
  auto receiving = [](std::shared_ptr<st::StreamPair> pair, TransferManifest m, std::shared_ptr<Seen> seen,
                      rt::CancellationToken token) -> rt::Task<void> {
    Receiver r{std::move(pair->b), std::move(m), std::move(seen)};
    if (!co_await r.read_offer()) co_return;
    auto accepting = r.accept(plain_accept(1));
    co_await std::move(accepting);
    co_await r.read_until(MessageType::FileChunk);
    // Assigning an empty stream drops the old one without finishing it. The token follows with no
    // co_await between, so the sender finds a broken stream and a cancelled token together and
    // must report the cancel.
    r.stream = SessionStream();
    token.cancel();
  };
  auto receiver = rt::spawn(ex(), receiving(pair, manifest, seen, cancel));
  auto result = run(
      send_files_to_device(pool, SendFilesInput{std::move(pair->a), manifest, paths, {}, std::nullopt, cancel, {}}));
  EXPECT_EQ(outcome(result), "cancelled");
  run_until([&] { return receiver.is_finished(); });
}

// Extra lanes over a real session: the receiver reads the main lane slowly,
// so the queue fills and the manager opens lanes, which the receiver reads
// at full speed. Real time: the manager measures rates between its ticks.
TEST_F(SenderTest, ExtraLanesCarryPartOfTheData) {
  rt::SystemClock real_clock;
  rt::ScopedClock use_real_clock{real_clock};
  manifest.chunk_size = 1 << 20;
  // 40 chunks of 1 MiB, which is above the 32 MiB of chunk data below which the sender does not
  // consider extra lanes.
  add_file("big.bin", st::pattern_bytes(40 << 20, 11));
  // Shared by the receiver's tasks. `announced` keeps the FileLane messages in order of arrival,
  // `ended` counts the lanes that ended cleanly, and `readers` holds the handles so the tasks can
  // be stopped at the end of the test.
  struct Lanes {
    std::vector<FileLane> announced;
    std::size_t ended = 0;
    std::vector<rt::TaskHandle<void>> readers;
  };
  auto lanes = std::make_shared<Lanes>();
  auto read_lane = [](SessionStream stream, TransferManifest m, std::shared_ptr<Seen> seen,
                      std::shared_ptr<Lanes> lanes) -> rt::Task<void> {
    Receiver r{std::move(stream), std::move(m), std::move(seen)};
    // An extra lane must open with FileLane, which ties the stream to its transfer; the data comes
    // after it.
    auto announcing = r.stream.reader().recv<FileLane>(MessageType::FileLane);
    auto announced = co_await std::move(announcing);
    if (!announced) co_return;
    lanes->announced.push_back(*announced);
    auto draining = r.drain();
    co_await std::move(draining);
    if (r.seen->end) ++lanes->ended;
    // The flag belongs to the `seen` that all lanes share. Each lane's end is moved into the count
    // and the flag cleared, so that one lane's end is not taken for another's or for that of the
    // main lane.
    r.seen->end = false;
  };
  auto receive = [read_lane](session::Session s, TransferManifest m, std::shared_ptr<Seen> seen,
                             std::shared_ptr<Lanes> lanes) -> rt::Task<void> {
    auto main = co_await s.accept_stream();
    if (!main) co_return;
    Receiver r{std::move(*main), m, seen};
    if (!co_await r.read_offer()) co_return;
    FileAccept a = plain_accept(1);
    a.lanes = 4;
    auto accepting = r.accept(a);
    co_await std::move(accepting);
    auto accept_lanes = [read_lane](session::Session s, TransferManifest m, std::shared_ptr<Seen> seen,
                                    std::shared_ptr<Lanes> lanes) -> rt::Task<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      for (;;) {
        auto extra = co_await s.accept_stream();
        if (!extra) co_return;
        lanes->readers.push_back(rt::spawn(ex, read_lane(std::move(*extra), m, seen, lanes)));
      }
    };
    auto ex = co_await boost::asio::this_coro::executor;
    // Runs beside the main lane's loop, since lanes open while data is still moving. It loops
    // until accepting fails, and so has to be aborted once the exchange is over.
    auto acceptor = rt::spawn(ex, accept_lanes(s, m, seen, lanes));
    for (;;) {
      auto e = co_await r.stream.reader().recv_envelope();
      if (!e || !*e) co_return;
      r.take_data(**e);
      if ((*e)->ty == MessageType::TransferComplete) {
        seen->complete_payload = (*e)->p;
        break;
      }
      // The pause follows every message, so 40 chunks on this lane alone would take at least 1.6
      // seconds.
      co_await rt::sleep_for(std::chrono::milliseconds(40));
    }
    auto count = codec::from_cbor<TransferComplete>(seen->complete_payload);
    // TransferComplete travels on the main lane and can arrive ahead of data still on the others.
    // Its count tells how many lane ends to wait for before the files are reported as verified.
    const std::size_t expected = count ? count->extra_lanes() : 0;
    while (lanes->ended < expected) co_await rt::sleep_for(std::chrono::milliseconds(5));
    co_await r.verify_all();
    co_await r.ack();
    co_await r.drain();
    (void)co_await r.stream.finish();
    acceptor.abort();
  };
  auto opened = testing::block_on_real(ioc, session::open_feature_stream(*ours, protocol::Capability::FileTransfer));
  ASSERT_TRUE(opened);
  auto receiver = rt::spawn(ex(), receive(*theirs, manifest, seen, lanes));
  auto sender = rt::spawn(
      ex(),
      send_files_to_device(
          pool,
          SendFilesInput{std::move(*opened), manifest, paths, {}, std::nullopt, cancel, session_lane_opener(*ours)}));
  ASSERT_TRUE(testing::run_until_real(
      ioc, [&] { return sender.is_finished() && receiver.is_finished(); }, std::chrono::seconds(120)));
  auto result = testing::block_on_real(ioc, sender.join());
  ASSERT_TRUE(result && *result) << (result && !*result ? result->error().display() : "no result");
  EXPECT_EQ(seen->files[0], contents[0]);
  EXPECT_TRUE(seen->end);
  ASSERT_FALSE(lanes->announced.empty());  // the slow main lane made room for more
  // The accepted 4 includes the main lane, which leaves at most three extra ones. They are
  // numbered from 1 in the order they are announced.
  EXPECT_LE(lanes->announced.size(), 3U);
  for (std::size_t i = 0; i < lanes->announced.size(); ++i)
    EXPECT_EQ(lanes->announced[i], (FileLane{manifest.transfer_id, static_cast<std::uint8_t>(i + 1)}));
  auto count = codec::from_cbor<TransferComplete>(seen->complete_payload);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->extra_lanes(), lanes->ended);
  // Any reader still open is stopped and waited for, so that none runs on into the teardown.
  for (auto& r : lanes->readers) r.abort();
  testing::run_until_real(ioc, [&] {
    return std::all_of(lanes->readers.begin(), lanes->readers.end(), [](auto& r) { return r.is_finished(); });
  });
}

TEST_F(SenderTest, SendsChosenPathsOverTheSession) {
  std::filesystem::create_directories(dir / "folder" / "sub");
  testing::write_file(dir / "folder" / "b.txt", "bee");
  testing::write_file(dir / "folder" / "sub" / "a.txt", "ay");
  testing::write_file(dir / "top.txt", std::string(10000, 't'));
  const std::vector<SendItem> chosen = {{(dir / "top.txt").native(), true}, {(dir / "folder").native(), false}};
  // Written by hand for the scripted receiver, because the real manifest is built inside
  // send_files_on_session. The expected order is that of the chosen items, with the folder's files
  // under the folder's own name.
  manifest.files = {FileEntry{{"top.txt"}, 10000, 0}, FileEntry{{"folder", "b.txt"}, 3, 0},
                    FileEntry{{"folder", "sub", "a.txt"}, 2, 0}};
  // Has to equal the chunk size the send picks by itself, or the receiver would work out wrong
  // offsets and lengths.
  manifest.chunk_size = kDefaultChunkSize;
  FileAccept a = plain_accept(3);
  a.small_files = true;
  auto result = exchange(good_receiver(a), [&](std::optional<ProgressSink> sink) {
    return send_files_on_session(pool, *ours, chosen, st::make_device("alice").identity.info.device_id, std::move(sink),
                                 cancel);
  });
  ASSERT_TRUE(result) << result.error().display();
  auto offered = read_transfer_manifest(seen->offer);
  ASSERT_TRUE(offered);
  // The target comes from the session's peer; the id passed in is the source.
  EXPECT_EQ(offered->target_device, ours->peer().device_id);
  ASSERT_EQ(offered->files.size(), 3U);
  EXPECT_EQ(offered->files[1].path, (std::vector<std::string>{"folder", "b.txt"}));
  EXPECT_EQ(result->transfer_id, offered->transfer_id);
  EXPECT_EQ(seen->files[0], std::vector<std::uint8_t>(10000, 't'));
  EXPECT_EQ(seen->files[2], (std::vector<std::uint8_t>{'a', 'y'}));
}

// Each offer on `session` served by `serve` in a task of its own, until the
// session ends; `offers` counts them.
rt::Task<void> serve_offers(session::Session session, std::shared_ptr<int> offers,
                            std::function<rt::Task<void>(SessionStream, TransferManifest)> serve) {
  auto ex = co_await boost::asio::this_coro::executor;
  rt::TaskSet served;
  for (;;) {
    auto accepted = co_await session.accept_stream();
    // Accepting fails once the session is over. A stream without a readable offer is merely
    // dropped, and the loop goes on to the next.
    if (!accepted) break;
    auto offer = co_await accepted->reader().recv_payload(MessageType::FileOffer);
    if (!offer) continue;
    auto m = read_transfer_manifest(*offer);
    if (!m) continue;
    ++*offers;
    // Served in a task, so that a second offer can be accepted while the first is still winding
    // up.
    served.spawn(ex, serve(std::move(*accepted), std::move(*m)));
  }
  co_await served.join_all();
}

// A file the receiver holds in part, changed in place since (same size, same
// modification time), fails its whole-file check once resumed: it goes again
// whole within the same send; a second failure, or one of a file that was not
// resumed, is the send's.
TEST_F(SenderTest, AResumedFileThatFailsItsCheckGoesAgainWholeOnce) {
  log::CaptureSink log;
  const identity::DeviceId alice = theirs->peer().device_id;
  const identity::DeviceId bob = ours->peer().device_id;
  const std::uint64_t size = 3 * kDefaultChunkSize + 5;
  const auto before = st::pattern_bytes(size, 1);
  const auto after = st::pattern_bytes(size, 2);
  const std::filesystem::path source = dir / "report.pdf";
  const std::filesystem::path download = dir / "download";
  const std::filesystem::path partial = dir / "partial";
  std::filesystem::create_directories(download);

  // What a cancelled send of the old bytes left with the receiver: two
  // chunks, then the file rewritten in place with its size and time kept.
  testing::write_file(source, std::string(before.begin(), before.end()));
  // The time is saved here and put back after the rewrite. With size and time unchanged, the
  // manifest gives no sign of the new content, and only the whole-file hash can tell.
  const auto stamp = std::filesystem::last_write_time(source);
  auto built = build_transfer_manifest(std::vector<std::filesystem::path>{source}, alice, bob, kDefaultChunkSize);
  ASSERT_TRUE(built);
  const TransferManifest offered = built->manifest;
  const std::filesystem::path journal = journal_dir(partial, alice, offered.transfer_id);
  std::filesystem::create_directories(journal);
  testing::write_file(journal / "manifest.json", codec::to_json(offered));
  // State and data must agree: the journal says that file 0 has two chunks, and 0.part holds
  // exactly 2 * kDefaultChunkSize bytes of the old content.
  testing::write_file(journal / "state.json", R"({"partial":{"0":2}})");
  testing::write_file(journal / "0.part", std::string(before.begin(), before.begin() + 2 * kDefaultChunkSize));
  testing::write_file(source, std::string(after.begin(), after.end()));
  std::filesystem::last_write_time(source, stamp);

  // Uses the real receive_files, so that finding the journal, failing the check and saving the
  // file are all exercised. It refers to locals of the test, which is why every round below waits
  // for its serving task to finish.
  const auto real_receiver = [&](SessionStream stream, TransferManifest m) -> rt::Task<void> {
    auto [reader, writer] = std::move(stream).into_halves();
    ReceiveRequest req{
        std::move(reader), std::move(writer),       std::move(m), alice, bob,  ReceiveFolders{download, partial},
        nullptr,           rt::CancellationToken(), std::nullopt, false, pool, 1};
    (void)co_await receive_files(std::move(req));
  };
  // A receiver that holds the first chunk of every file and finds each file bad.
  const auto failing_receiver = [](std::uint64_t held) {
    // `held` is the resume point claimed for every file, on the second offer as well as the first.
    // With 1 the file counts as resumed and goes again; since the claim is repeated, the test also
    // shows that the retry happens just once. With 0 the first failure is final.
    return [held](SessionStream stream, TransferManifest m) -> rt::Task<void> {
      Receiver r{std::move(stream), m, std::make_shared<Seen>()};
      co_await r.accept(FileAccept{std::vector<std::uint64_t>(m.files.size(), held)});
      co_await r.read_until(MessageType::TransferComplete);
      co_await r.verify_all(false);
      co_await r.drain();
    };
  };
  struct Case {
    std::string name;
    std::function<rt::Task<void>(SessionStream, TransferManifest)> receiver;
    std::string result;
    int offers;
  };
  const std::vector<Case> cases = {
      {"changed in place after a partial send", real_receiver, "ok", 2},
      {"the file sent again fails too", failing_receiver(1), "file 0 failed whole-file verification", 2},
      {"a file that was not resumed", failing_receiver(0), "file 0 failed whole-file verification", 1},
  };
  for (const auto& c : cases) {
    auto offers = std::make_shared<int>(0);
    auto serving = rt::spawn(ex(), serve_offers(*theirs, offers, c.receiver));
    auto result = run(send_files_on_session(pool, *ours, {{source.native(), true}}, alice, std::nullopt, cancel));
    EXPECT_EQ(outcome(result), c.result) << c.name;
    EXPECT_EQ(*offers, c.offers) << c.name;
    // One log entry per repeated send, so two offers mean one entry and a single offer none.
    EXPECT_EQ(log.count("vhb_transfer::send", "a resumed file failed its whole-file check; sending it again whole"),
              c.offers - 1U)
        << c.name;
    // The session stays open between cases, so the serving loop would not end by itself and would
    // take the next case's offer.
    serving.abort();
    run_until([&] { return serving.is_finished(); });
    log.clear();
  }
  EXPECT_EQ(testing::read_file(download / "report.pdf"), std::string(after.begin(), after.end()));
  // A second name would mean that the failed first attempt had already put a file in the folder.
  EXPECT_FALSE(std::filesystem::exists(download / "report (1).pdf"));
}

// The receiver's task waits for a stream that does not come, and `exchange` aborts it after its
// time limit.
TEST_F(SenderTest, NothingToSendFailsBeforeAnyStream) {
  auto result = exchange([](Receiver&) -> rt::Task<void> { co_return; },
                         [&](std::optional<ProgressSink> sink) {
                           return send_files_on_session(pool, *ours, {}, {}, std::move(sink), cancel);
                         });
  EXPECT_EQ(outcome(result), "invalid manifest: nothing to send");
}

TEST_F(SenderTest, AnAbortedSendReleasesItsBlockedProducer) {
  // 32 MiB in chunks of 64 KiB makes 512 of them, far more to read ahead than the stalled lane
  // takes.
  manifest.chunk_size = 65536;
  add_file("big.bin", st::pattern_bytes(32 << 20, 8));
  auto opened = run(session::open_feature_stream(*ours, protocol::Capability::FileTransfer));
  ASSERT_TRUE(opened);
  // The receiver accepts and then reads nothing: the lane stalls, the queue fills.
  auto receiving = [](session::Session s, std::shared_ptr<std::optional<SessionStream>> held) -> rt::Task<void> {
    auto accepted = co_await s.accept_stream();
    if (!accepted) co_return;
    auto offer = co_await accepted->reader().recv_payload(MessageType::FileOffer);
    if (!offer) co_return;
    auto accepting = accepted->send(MessageType::FileAccept, plain_accept(1));
    (void)co_await std::move(accepting);
    auto flushing = accepted->writer().flush();
    (void)co_await std::move(flushing);
    // The stream has to outlive this coroutine. Dropping it would break the lane and fail the
    // send, when the test needs it to stall.
    held->emplace(std::move(*accepted));
  };
  auto held = std::make_shared<std::optional<SessionStream>>();
  auto receiver = rt::spawn(ex(), receiving(*theirs, held));
  auto sender = rt::spawn(
      ex(),
      send_files_to_device(pool, SendFilesInput{std::move(*opened), manifest, paths, {}, std::nullopt, cancel, {}}));
  ASSERT_TRUE(run_until([&] { return receiver.is_finished() && held->has_value(); }));
  // The condition is never true, so this just runs for 300 ms of real time, in which the worker
  // thread can fill the queue and block.
  testing::run_until_real(
      ioc, [] { return false; }, std::chrono::milliseconds(300));
  ASSERT_FALSE(sender.is_finished());
  sender.abort();
  // Aborting the task does not by itself stop a call on a worker thread, so both must be seen to
  // end. A producer left waiting for room in the queue would also hang the pool's join in
  // TearDown.
  EXPECT_TRUE(testing::run_until_real(
      ioc, [&] { return sender.is_finished() && rt::blocking_calls_in_flight() == 0; }, std::chrono::seconds(20)));
  // Released only after the check, so the producer cannot have been freed by the receiver's side
  // going away.
  held->reset();
}

TEST(SenderArithmetic, ResumedAndBulkBytes) {
  TransferManifest m;
  m.chunk_size = 10;
  m.files = {FileEntry{{"a"}, 25, 0}, FileEntry{{"b"}, 10, 0}, FileEntry{{"c"}, 0, 0}, FileEntry{{"d"}, 5, 0}};
  const std::vector<std::uint64_t> none(4, 0);
  EXPECT_EQ(resumed_bytes_of(m, none), 0U);
  // 3 chunks of 10 would be 30, more than the 25 bytes of `a`, and 1 chunk is more than the 5
  // bytes of `d`.
  EXPECT_EQ(resumed_bytes_of(m, std::vector<std::uint64_t>{3, 1, 0, 1}), 25U + 10U + 5U);  // capped at each size
  // Bulk is what is still to be sent as chunks: 25 + 10 + 0 + 5 here. The last argument says
  // whether small files go whole, which takes `b` and `d` out of the sum.
  EXPECT_EQ(bulk_bytes_of(m, none, false), 40U);
  EXPECT_EQ(bulk_bytes_of(m, none, true), 25U);  // files up to a chunk go whole
  // One chunk of `a` is held, so 25 - 10 is left.
  EXPECT_EQ(bulk_bytes_of(m, std::vector<std::uint64_t>{1, 0, 0, 0}, true), 15U);
  EXPECT_EQ(bulk_bytes_of(m, std::vector<std::uint64_t>{0, 0, 0, 1}, true), 25U);  // resumed: chunked, nothing left
  // A resume point so large that its byte offset overflows counts as the whole file.
  TransferManifest huge;
  huge.chunk_size = 0xFFFF'FFFF;
  huge.files = {FileEntry{{"a"}, 1000, 0}};
  // The byte offset would be near 2^80, far past 64 bits. A wrapped product could come out below
  // 1000 and understate what is held.
  EXPECT_EQ(resumed_bytes_of(huge, std::vector<std::uint64_t>{0xFFFF'FFFF'FFFFULL}), 1000U);
}

// The rows fit the smallest of the accepted count, 4, and the number of processors taken as at
// least 2: a single processor still allows two lanes, 8 accepted on 16 processors gives 4, and 8
// on 3 gives 3. An accepted 0 or 1 stays as it is.
TEST(SenderArithmetic, LaneLimit) {
  struct Case {
    std::uint8_t accepted;
    unsigned processors;
    std::uint8_t limit;
  };
  for (const auto& c : std::vector<Case>{{2, 1, 2}, {8, 16, 4}, {8, 3, 3}, {3, 16, 3}, {0, 8, 0}, {1, 8, 1}})
    EXPECT_EQ(max_lanes_for(c.accepted, c.processors), c.limit) << int(c.accepted) << " " << c.processors;
}

}  // namespace
}  // namespace vhb::transfer
