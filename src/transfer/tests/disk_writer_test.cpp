/*
 * Drives a DiskWriter with real part files and compares its replies as text. Open, write and
 * finish commands go through a channel to the writer, and finished files, durable chunk counts or
 * a failure come back on a second one. The order is start, send, then stop, which waits for the
 * writer and only then collects the replies. A file needs an open before its writes and its
 * finish, and all its chunks before the finish, else the result is bad or a failure.
 */
#include "transfer/disk_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "rt/spawn.hpp"
#include "testing/drive.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/chunk_codec.hpp"
#include "transfer/tests/receive_test_support.hpp"

namespace vhb::transfer::test {
namespace {

namespace fs = std::filesystem;
using Cmd = DiskCommand;

rt::Bytes bytes(const std::string& s) { return rt::Bytes::copy_from(s); }
// The last chunk may be short: substr cuts it at the end, so chunk 2 of a string of 2 * kTestChunk
// + 9 bytes has 9.
std::string piece(const std::string& s, std::uint64_t i) { return s.substr(i * kTestChunk, kTestChunk); }
WireHash hash_of(const std::string& s) {
  return chunk_hash(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  // The listing itself holds a descriptor, which is in both counts a test compares and so cancels
  // out.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class DiskWriterTest : public ::testing::Test {
 public:
  boost::asio::io_context ioc;
  rt::WorkerPool pool{2};
  testing::TempDir temp;
  std::optional<DiskWriter> writer;
  rt::Receiver<DiskReply> replies;

  void TearDown() override {
    // Stopped before the pool is joined, since the writer was started on that pool; this covers
    // tests that left early on a failed assertion.
    if (writer) stop();
    pool.join();
  }
  void start() {
    // Each start brings a new channel, so replies of an earlier case cannot show up in the next.
    auto [tx, rx] = rt::unbounded_channel<DiskReply>();
    replies = std::move(rx);
    writer = start_disk_writer(ioc.get_executor(), pool, std::move(tx), 8);
  }
  fs::path part(std::uint32_t file) const { return temp.path() / (std::to_string(file) + ".part"); }
  void send(std::vector<Cmd> commands) {
    for (auto& c : commands) {
      auto sent = testing::block_on_real(ioc, writer->commands.send(std::move(c)));
      if (!sent) return;
    }
  }
  // Every reply, once the writer has stopped.
  std::string stop() {
    testing::block_on_real(ioc, writer->stop());
    writer.reset();
    return drain();
  }
  std::string drain() {
    std::string out;
    // Takes only what is queued already, so it gives the full list only after the writer has
    // stopped.
    for (auto r = replies.take(); r; r = replies.take()) {
      switch (r->kind) {
        case DiskReply::Kind::Durable:
          out += "durable(";
          for (const auto& [f, n] : r->durable) out += std::to_string(f) + ":" + std::to_string(n) + ",";
          out += ") ";
          break;
        case DiskReply::Kind::FileDone: out += "done(" + std::to_string(r->file) + (r->ok ? ",ok) " : ",bad) "); break;
        case DiskReply::Kind::Failed: out += "failed(" + r->error.message() + ") "; break;
      }
    }
    return out;
  }
  // Waits until `n` replies are queued.
  void wait_replies(std::size_t n) {
    testing::run_until_real(
        ioc, [&] { return replies.size() >= n; }, std::chrono::seconds(20));
  }
};

TEST_F(DiskWriterTest, CommandSequences) {
  const std::string three = pattern(2 * kTestChunk + 9, 5);
  const std::string four = pattern(4 * kTestChunk, 6);
  const std::size_t cs = kTestChunk;
  struct Case {
    std::string name;
    std::function<void(DiskWriterTest&)> prefill;
    std::vector<Cmd> (*commands)(const std::string&, const std::string&, const fs::path&);
    std::string replies;
    // Finished files are answered by the durability task, failures by the
    // writer: where a case has both, either may come first.
    std::string other_order = {};
  };
  const std::vector<Case> cases = {
      {"chunks 2, 0, 1", nullptr,
       [](const std::string& t, const std::string&, const fs::path& p) {
         // Chunks are placed by index, not by arrival: chunk 2 comes first, and the hash of the
         // whole still fits.
         return std::vector<Cmd>{Cmd::open(p, t.size(), kTestChunk, 0, 0), Cmd::write(bytes(piece(t, 2)), 2, 0),
                                 Cmd::write(bytes(piece(t, 0)), 0, 0), Cmd::write(bytes(piece(t, 1)), 1, 0),
                                 Cmd::finish(hash_of(t), 0, true)};
       },
       "done(0,ok) "},
      {"resumed at 3, chunk 1 again",
       [&](DiskWriterTest& t) { testing::write_file(t.part(0), four.substr(0, 3 * cs)); },
       [](const std::string&, const std::string& f, const fs::path& p) {
         // Resuming at 3 means chunks 0 to 2 are present, so a second chunk 1 is refused rather
         // than written over them.
         return std::vector<Cmd>{Cmd::open(p, f.size(), kTestChunk, 3, 0), Cmd::write(bytes(piece(f, 1)), 1, 0)};
       },
       "failed(chunk index out of range) "},
      {"resumed at 3, the last chunk",
       [&](DiskWriterTest& t) { testing::write_file(t.part(0), four.substr(0, 3 * cs)); },
       [](const std::string&, const std::string& f, const fs::path& p) {
         // Only chunk 3 is sent, but the hash covers all four, so the three already on disk count
         // towards the result.
         return std::vector<Cmd>{Cmd::open(p, f.size(), kTestChunk, 3, 0), Cmd::write(bytes(piece(f, 3)), 3, 0),
                                 Cmd::finish(hash_of(f), 0, true)};
       },
       "done(0,ok) "},
      {"a chunk twice", nullptr,
       [](const std::string& t, const std::string&, const fs::path& p) {
         // Chunk 0 is still missing, so a repeat is noticed for chunks beyond the unbroken start
         // too.
         return std::vector<Cmd>{Cmd::open(p, t.size(), kTestChunk, 0, 0), Cmd::write(bytes(piece(t, 1)), 1, 0),
                                 Cmd::write(bytes(piece(t, 1)), 1, 0)};
       },
       "failed(chunk index out of range) "},
      {"finish before every chunk, then a write", nullptr,
       [](const std::string& t, const std::string&, const fs::path& p) {
         // One chunk of three is there, so the finish gives bad; it also closes the file, which is
         // why the write after it finds none open.
         return std::vector<Cmd>{Cmd::open(p, t.size(), kTestChunk, 0, 0), Cmd::write(bytes(piece(t, 0)), 0, 0),
                                 Cmd::finish(hash_of(t), 0, true), Cmd::write(bytes(piece(t, 1)), 1, 0)};
       },
       "done(0,bad) failed(write to unopened file) ", "failed(write to unopened file) done(0,bad) "},
      {"a hash of 31 bytes", nullptr,
       [](const std::string& t, const std::string&, const fs::path& p) {
         // The digest itself is right; the flag alone has to make the file bad.
         WireHash h = hash_of(t);
         h.well_formed = false;
         return std::vector<Cmd>{Cmd::open(p, t.size(), kTestChunk, 0, 0), Cmd::write(bytes(piece(t, 0)), 0, 0),
                                 Cmd::write(bytes(piece(t, 1)), 1, 0), Cmd::write(bytes(piece(t, 2)), 2, 0),
                                 Cmd::finish(h, 0, true)};
       },
       "done(0,bad) "},
      {"an empty file", nullptr,
       [](const std::string&, const std::string&, const fs::path& p) {
         return std::vector<Cmd>{Cmd::open(p, 0, kTestChunk, 0, 0), Cmd::finish(hash_of(""), 0, false)};
       },
       "done(0,ok) "},
      {"finish of an unopened file", nullptr,
       [](const std::string& t, const std::string&, const fs::path&) {
         return std::vector<Cmd>{Cmd::finish(hash_of(t), 4, true)};
       },
       "failed(finalize of unopened file) "},
      {"chunk beyond the file", nullptr,
       [](const std::string& t, const std::string&, const fs::path& p) {
         return std::vector<Cmd>{Cmd::open(p, t.size(), kTestChunk, 0, 0), Cmd::write(bytes("x"), 3, 0)};
       },
       "failed(chunk index out of range) "},
      {"stopped with files open", nullptr,
       [](const std::string& t, const std::string& f, const fs::path& p) {
         // Durable counts the unbroken run from the start: chunk 2 is written but chunk 1 is
         // missing, so file 0 reports 1. File 1 has no chunk and is not listed.
         return std::vector<Cmd>{Cmd::open(p, t.size(), kTestChunk, 0, 0), Cmd::write(bytes(piece(t, 0)), 0, 0),
                                 Cmd::write(bytes(piece(t, 2)), 2, 0),
                                 Cmd::open(p.parent_path() / "1.part", f.size(), kTestChunk, 0, 1)};
       },
       "durable(0:1,) "},
  };
  for (const auto& c : cases) {
    fs::remove_all(temp.path());
    fs::create_directories(temp.path());
    if (c.prefill) c.prefill(*this);
    start();
    send(c.commands(three, four, part(0)));
    const std::string replies = stop();
    if (c.other_order.empty()) {
      EXPECT_EQ(replies, c.replies) << c.name;
    } else {
      EXPECT_THAT(replies, ::testing::AnyOf(c.replies, c.other_order)) << c.name;
    }
  }
  // A part file is never shortened: the resumed one keeps its bytes.
  EXPECT_EQ(fs::file_size(part(0)), 2 * cs + 9);
}

// Unfinished files do not each hold a descriptor: at most 64 are open, the
// others reopened when written again.
TEST_F(DiskWriterTest, AtMostSixtyFourPartFilesOpen) {
  constexpr std::uint32_t kFiles = 100;
  std::vector<std::string> contents;
  // Two chunks each, the second of 3 bytes, and a different pattern per file, so bytes written to
  // the wrong file would show.
  for (std::uint32_t i = 0; i < kFiles; ++i) contents.push_back(pattern(kTestChunk + 3, static_cast<std::uint8_t>(i)));
  const std::size_t before = open_descriptors();
  start();
  std::vector<Cmd> first;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    first.push_back(Cmd::open(part(i), contents[i].size(), kTestChunk, 0, i));
    first.push_back(Cmd::write(bytes(piece(contents[i], 0)), 0, i));
  }
  // A file finished at the end shows when every command before it is done.
  const std::string marker = "m";
  first.push_back(Cmd::open(part(kFiles), 1, kTestChunk, 0, kFiles));
  first.push_back(Cmd::write(bytes(marker), 0, kFiles));
  first.push_back(Cmd::finish(hash_of(marker), kFiles, false));
  send(std::move(first));
  wait_replies(1);
  // The 4 leaves a little room for descriptors other than part files; one per unfinished file
  // would add 100 and fail.
  EXPECT_LE(open_descriptors(), before + kMaxOpenPartFiles + 4);
  std::vector<Cmd> second;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    // Files closed to stay under the limit are reopened here and must keep their first chunk: the
    // hash and the final comparison cover both.
    second.push_back(Cmd::write(bytes(piece(contents[i], 1)), 1, i));
    second.push_back(Cmd::finish(hash_of(contents[i]), i, true));
  }
  send(std::move(second));
  const std::string replies = stop();
  std::size_t ok = 0;
  for (auto at = replies.find(",ok)"); at != std::string::npos; at = replies.find(",ok)", at + 1)) ++ok;
  // The 100 files and the marker, whose reply is still in the queue.
  EXPECT_EQ(ok, kFiles + 1);
  EXPECT_EQ(replies.find("bad"), std::string::npos);
  EXPECT_EQ(replies.find("failed"), std::string::npos);
  for (std::uint32_t i = 0; i < kFiles; ++i) EXPECT_EQ(testing::read_file(part(i)), contents[i]);
}

}  // namespace
}  // namespace vhb::transfer::test
