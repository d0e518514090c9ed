/*
 * Runs the chunk producer over real files in a temporary directory and compares the jobs it
 * queues, in order, with short expected lists. The fixture keeps disk, manifest and paths in step,
 * collects jobs through a queue that is never full, and reduces them to comparable triples. Jobs
 * pile up across runs, so a test that compares lists after a second run clears them first. The
 * last two tests bring their own queues, one that closes and one that fills up, to check how the
 * producer stops and goes on.
 */
#include "transfer/chunk_producer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;

// Small, so that files of several chunks stay cheap to write.
constexpr std::uint32_t kChunk = 16 * 1024;

// A job as the test compares it.
struct Seen {
  char kind;  // 'c' chunk, 'e' end, 's' small, 'b' batch
  std::uint32_t file;
  // A chunk's index, a small file's size in bytes, a batch's number of files, or 0 for an end.
  std::uint64_t index_or_count;
  bool operator==(const Seen&) const = default;
};

class ChunkProducerTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  TransferManifest manifest;
  // Entry i belongs to manifest.files[i]; a test that clears one must clear the other.
  std::vector<fs::path> paths;
  std::vector<LaneJob> jobs;

  ChunkProducerTest() { manifest.chunk_size = kChunk; }

  // A file of `size` bytes on disk; the manifest says `listed` (the size by default).
  void add(std::size_t size, std::optional<std::uint64_t> listed = std::nullopt) {
    // Numbered by position, so after `paths` is cleared the names start again at f0.
    const std::string name = "f" + std::to_string(paths.size());
    std::string content(size, '\0');
    // The letters depend on offset and file: f0 starts "aho", f1 starts "b". Swapped or shifted
    // data thus changes the hash.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + paths.size()) % 26);
    testing::write_file(temp / name, content);
    manifest.files.push_back(FileEntry{{name}, listed.value_or(size), std::nullopt});
    paths.push_back(temp / name);
  }

  TransferResult<void> run(std::vector<std::uint64_t> resume, bool small, bool batch,
                           const rt::CancellationToken& stop = {}) {
    // An empty `resume` means that the receiver holds nothing; otherwise it has one count of held
    // chunks per file.
    if (resume.empty()) resume.assign(manifest.files.size(), 0);
    const ProducerInput in{manifest, PathList(paths), resume, small, batch};
    const JobQueue queue = [this](LaneJob& job) {
      jobs.push_back(std::move(job));
      return Offered::queued;
    };
    return run_chunk_producer(in, queue, stop);
  }

  std::vector<Seen> seen() const {
    std::vector<Seen> out;
    for (const auto& j : jobs) {
      if (const auto* c = std::get_if<ChunkJob>(&j)) out.push_back({'c', c->file, c->index});
      if (const auto* e = std::get_if<EndJob>(&j)) out.push_back({'e', e->file, 0});
      if (const auto* s = std::get_if<SmallJob>(&j)) out.push_back({'s', s->file, s->data.data().size()});
      // A batch is known by its first file, so {'b', 512, 88} is files 512 to 599.
      if (const auto* b = std::get_if<BatchJob>(&j)) out.push_back({'b', b->files.front().first, b->files.size()});
    }
    return out;
  }
};

TEST_F(ChunkProducerTest, ChunksLeaveTheirHashToTheLaneAndTheEndCarriesTheWholeFile) {
  add(2 * kChunk + 5);
  ASSERT_TRUE(run({}, true, true));
  ASSERT_EQ(seen(), (std::vector<Seen>{{'c', 0, 0}, {'c', 0, 1}, {'c', 0, 2}, {'e', 0, 0}}));
  // Hashing the data of the three chunks in order must give the end's hash, so a lost, repeated or
  // reordered byte would show.
  crypto::Blake3 whole;
  for (int i = 0; i < 3; ++i) {
    const auto& c = std::get<ChunkJob>(jobs[static_cast<std::size_t>(i)]);
    EXPECT_EQ(c.data.data().size(), i < 2 ? kChunk : 5U);
    EXPECT_FALSE(c.hash);
    whole.update(c.data.data());
  }
  EXPECT_EQ(std::get<EndJob>(jobs[3]).hash, whole.finalize());
}

TEST_F(ChunkProducerTest, SmallFilesWholeOrChunkedByTheirSize) {
  add(0);
  add(kChunk);
  add(kChunk + 1);
  // The limit includes the chunk size itself: 0 and 16,384 bytes go whole, 16,385 becomes chunks
  // of 16,384 and 1.
  ASSERT_TRUE(run({}, true, false));
  EXPECT_EQ(seen(), (std::vector<Seen>{{'s', 0, 0}, {'s', 1, kChunk}, {'c', 2, 0}, {'c', 2, 1}, {'e', 2, 0}}));
  jobs.clear();
  ASSERT_TRUE(run({}, false, false));
  // With small files off, an empty file has no chunk at all, only an end with the hash of no
  // bytes.
  EXPECT_EQ(seen(), (std::vector<Seen>{{'e', 0, 0}, {'c', 1, 0}, {'e', 1, 0}, {'c', 2, 0}, {'c', 2, 1}, {'e', 2, 0}}));
  EXPECT_EQ(std::get<EndJob>(jobs[0]).hash, crypto::blake3_hash(std::span<const std::uint8_t>()));
}

TEST_F(ChunkProducerTest, ResumedChunksAreHashedNotSent) {
  add(3 * kChunk);
  add(2 * kChunk);
  // File 0 still needs its third chunk. File 1 is held in full and sends only its end.
  ASSERT_TRUE(run({2, 2}, true, true));
  EXPECT_EQ(seen(), (std::vector<Seen>{{'c', 0, 2}, {'e', 0, 0}, {'e', 1, 0}}));
  // A resumed file is also never sent whole.
  jobs.clear();
  add(10);
  ASSERT_TRUE(run({3, 2, 1}, true, true));
  EXPECT_EQ(seen().back(), (Seen{'e', 2, 0}));
  // File 0 has three chunks: a resume count of 3 was accepted above, 4 is refused.
  const auto beyond = run({4, 0, 0}, true, true);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().display(), "protocol: resume point beyond file");
}

TEST_F(ChunkProducerTest, BatchesCloseAt512FilesOrAMebibyte) {
  // With 16 KiB chunks the 300 KiB files below would be split instead of batched.
  manifest.chunk_size = kDefaultChunkSize;
  for (int i = 0; i < 600; ++i) add(1024);
  ASSERT_TRUE(run({}, true, true));
  // 600 KiB in all stays under the byte limit, so here the file count closes the batch.
  EXPECT_EQ(seen(), (std::vector<Seen>{{'b', 0, 512}, {'b', 512, 88}}));
  // 300 KiB files: the fourth passes 1,048,575 bytes.
  jobs.clear();
  manifest.files.clear();
  paths.clear();
  for (int i = 0; i < 5; ++i) add(300 * 1024);
  ASSERT_TRUE(run({}, true, true));
  // The file that passes the limit stays in its batch: three make 921,600 bytes, four 1,228,800,
  // and the fifth starts the next.
  EXPECT_EQ(seen(), (std::vector<Seen>{{'b', 0, 4}, {'b', 4, 1}}));
}

TEST_F(ChunkProducerTest, FilesThatChangedAreRefused) {
  add(kChunk + 10, kChunk + 5);  // grew: noticed after its last chunk
  auto grown = run({}, true, true);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().display(), "invalid manifest: f0 changed during transfer");
  // Both chunks were queued before the extra bytes were noticed, but no end follows them.
  EXPECT_EQ(seen(), (std::vector<Seen>{{'c', 0, 0}, {'c', 0, 1}}));
  jobs.clear();
  manifest.files[0].size = 3 * kChunk;  // shrank: the first short chunk
  EXPECT_EQ(run({}, true, true).error().display(), "invalid manifest: f0 changed during transfer");
  // The disk still has 16,394 bytes, so chunk 1 reads only 10 and is not queued.
  EXPECT_EQ(seen(), (std::vector<Seen>{{'c', 0, 0}}));
  manifest.files[0].size = 2 * kChunk;  // a held chunk is missing
  // Held chunks are read for the whole-file hash, so a short one fails as a read error.
  EXPECT_EQ(run({2}, true, true).error().display(), "io: failed to fill whole buffer");
  manifest.files[0] = FileEntry{{"f0"}, 4, std::nullopt};
  EXPECT_EQ(run({}, true, false).error().display(), "invalid manifest: f0 changed during transfer");
}

TEST_F(ChunkProducerTest, StopsWhenToldOrWhenTheLanesAreGone) {
  add(kChunk * 3);
  rt::CancellationToken stop;
  stop.cancel();
  EXPECT_EQ(run({}, true, true, stop).error().kind(), TransferError::Kind::Cancelled);
  EXPECT_TRUE(jobs.empty());
  const std::vector<std::uint64_t> resume{0};
  const ProducerInput in{manifest, PathList(paths), resume, true, true};
  int offered = 0;
  // Takes the first job and is closed from the second on.
  const JobQueue closed = [&](LaneJob&) { return ++offered < 2 ? Offered::queued : Offered::closed; };
  rt::CancellationToken lanes_stop;
  rt::CancellationToken transfer;
  ChunkProducer first(in);
  EXPECT_EQ(fill_for_sender(first, closed, lanes_stop, transfer).error().kind(), TransferError::Kind::Cancelled);
  // The producer stops at the first closed answer and offers nothing more.
  EXPECT_EQ(offered, 2);
  EXPECT_TRUE(lanes_stop.is_cancelled());
  // A cancelled transfer leaves the lanes' token alone.
  rt::CancellationToken lanes_kept;
  transfer.cancel();
  ChunkProducer second(in);
  (void)fill_for_sender(second, closed, lanes_kept, transfer);
  EXPECT_FALSE(lanes_kept.is_cancelled());
  paths[0] = temp / "absent";
  EXPECT_EQ(run({}, true, true).error().kind(), TransferError::Kind::Io);
}

// A queue with room for two jobs: each fill stops when it is full, keeps the
// job it read last, and the next fill goes on from there, so that the jobs
// come as from one run into a queue without bounds.
TEST_F(ChunkProducerTest, AFullQueueEndsTheFillWhichTheNextOneResumes) {
  add(3 * kChunk + 1);
  add(10);
  add(20);
  add(2 * kChunk);
  std::vector<std::uint64_t> resume{1, 0, 0, 0};
  ASSERT_TRUE(run(resume, true, true));
  const std::vector<Seen> whole = seen();
  jobs.clear();
  const ProducerInput in{manifest, PathList(paths), resume, true, true};
  ChunkProducer producer(in);
  std::vector<LaneJob> room;
  // A job is moved out only when it is queued. On full it must stay untouched, since the producer
  // offers the same one again in the next fill.
  const JobQueue two = [&](LaneJob& job) {
    if (room.size() >= 2) return Offered::full;
    room.push_back(std::move(job));
    return Offered::queued;
  };
  int fills = 0;
  for (;;) {
    ++fills;
    auto filled = producer.fill(two, {});
    ASSERT_TRUE(filled) << filled.error().display();
    for (auto& j : room) jobs.push_back(std::move(j));
    room.clear();
    // True means that everything is queued; false, that the queue was full and another fill is
    // needed.
    if (*filled) break;
    // Ends the test if fills stop making progress.
    ASSERT_LT(fills, 100);
  }
  EXPECT_EQ(seen(), whole);
  EXPECT_GT(fills, 2);
}

}  // namespace
}  // namespace vhb::transfer
