/*
 * Builds manifests from real folder trees and checks what is offered, in which order and under
 * which id. The chosen paths are walked in the order given, and the manifest's files line up by
 * index with the list of sources and the request markers. Links, pipes, names that are not UTF-8
 * and paths that are too deep are passed over in silence, while a missing path, an empty result or
 * too many files is an error. The transfer id is derived from the devices, the chunk size and the
 * files, and one test recomputes it with an outside tool.
 */
#include "transfer/manifest_builder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "identity/tests/device_ids.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::transfer {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> joined_paths(const TransferManifest& m) {
  std::vector<std::string> out;
  for (const auto& f : m.files) out.push_back(f.joined_path());
  return out;
}

// An empty file, without the stream machinery (the large trees make
// thousands of them).
void touch(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_GE(fd, 0) << p;
  ::close(fd);
}

class ManifestBuilderTest : public ::testing::Test {
 protected:
  testing::TempDir temp;

  // The source is device 1 and the target device 2 in every build made here, so ids from two calls
  // differ just by paths, file data or chunk size.
  TransferResult<BuiltManifest> build(const std::vector<fs::path>& paths, std::uint32_t chunk = kDefaultChunkSize) {
    return build_transfer_manifest(paths, testing::filled_device_id(1), testing::filled_device_id(2), chunk);
  }
};

TEST_F(ManifestBuilderTest, FolderEntriesFollowByteOrderDepthFirst) {
  const fs::path root = temp / "Photos";
  fs::create_directories(root / "b");
  fs::create_directories(root / "empty" / "deeper");
  testing::write_file(root / "a.txt", "aa");
  testing::write_file(root / "a", "");
  testing::write_file(root / "B.txt", "B");
  testing::write_file(root / "b" / "x.txt", "xxx");
  testing::write_file(root / "c.txt", "c");
  testing::write_file(temp / "report.pdf", "%PDF");
  fs::create_symlink(root / "a.txt", root / "link.txt");
  fs::create_directory_symlink(root / "b", root / "linked-dir");
  // A pipe is neither a file nor a folder, and opening one to read could block until a writer
  // comes. Like the two links above, it must not show up in the manifest.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  auto built = build({temp / "report.pdf", root});
  ASSERT_TRUE(built) << built.error().display();
  const auto& m = built->manifest;
  // The chosen paths keep the caller's order; sorting applies inside the folder. It goes by byte
  // value, so "B.txt" comes before "a", and "a" before the longer "a.txt".
  EXPECT_EQ(joined_paths(m), (std::vector<std::string>{"report.pdf", "Photos/B.txt", "Photos/a", "Photos/a.txt",
                                                       "Photos/b/x.txt", "Photos/c.txt"}));
  EXPECT_EQ(built->sources.paths(), (std::vector<fs::path>{temp / "report.pdf", root / "B.txt", root / "a",
                                                           root / "a.txt", root / "b" / "x.txt", root / "c.txt"}));
  EXPECT_EQ(m.total_size, 4U + 1 + 0 + 2 + 3 + 1);
  EXPECT_EQ(m.chunk_size, kDefaultChunkSize);
  EXPECT_EQ(m.hash_algorithm, "blake3");
  EXPECT_EQ(m.source_device, testing::filled_device_id(1));
  EXPECT_EQ(m.target_device, testing::filled_device_id(2));
  EXPECT_GT(m.created_at, 1'700'000'000U);
  // Deriving the id again from the manifest's own fields gives the same value, and created_at is
  // not among the inputs.
  EXPECT_EQ(m.transfer_id,
            derive_transfer_id(testing::filled_device_id(1), testing::filled_device_id(2), kDefaultChunkSize, m.files));
}

TEST_F(ManifestBuilderTest, ModifiedTimeIsWholeSecondsAndAbsentBefore1970) {
  testing::write_file(temp / "new", "n");
  testing::write_file(temp / "old", "o");
  // The first entry is the access time, left alone by UTIME_OMIT. The nanoseconds are one short of
  // a full second, so rounding would give ...124 where cutting gives ...123.
  const timespec times_new[2] = {{0, UTIME_OMIT}, {1'700'000'123, 999'999'999}};
  // Five seconds before 1970 is a negative time, which the manifest leaves out instead of wrapping
  // it to a huge number.
  const timespec times_old[2] = {{0, UTIME_OMIT}, {-5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "new").c_str(), times_new, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "old").c_str(), times_old, 0), 0);
  auto built = build({temp / "new", temp / "old"});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->manifest.files[0].modified, 1'700'000'123U);
  EXPECT_EQ(built->manifest.files[1].modified, std::nullopt);
  // Written as null, and read back as absent.
  const auto cbor = codec::to_cbor(built->manifest);
  auto back = read_transfer_manifest(cbor);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, built->manifest);
}

TEST_F(ManifestBuilderTest, RefusalsAndSilentSkips) {
  fs::create_directories(temp / "only-empty" / "a" / "b");
  testing::write_file(temp / "target", "t");
  fs::create_symlink(temp / "target", temp / "chosen-link");
  struct Case {
    std::vector<fs::path> paths;
    std::string text;
  };
  // The chosen link and the tree of empty folders are no errors in themselves: they add no files,
  // and the empty list is what gets refused. "/" has no last component to name the entries by. The
  // last two cases keep the system's own error text along with the path.
  const std::vector<Case> cases = {
      {{temp / "chosen-link"}, "invalid manifest: nothing to send"},
      {{temp / "only-empty"}, "invalid manifest: nothing to send"},
      {{}, "invalid manifest: nothing to send"},
      {{"/"}, "invalid manifest: unnamed path /"},
      {{temp / "absent"}, "io: " + (temp / "absent").string() + ": No such file or directory"},
      {{temp / "target" / "below"}, "io: " + (temp / "target" / "below").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    auto built = build(c.paths);
    ASSERT_FALSE(built) << c.text;
    EXPECT_EQ(built.error().display(), c.text);
  }
  // A trailing separator still names the folder.
  testing::write_file(temp / "only-empty" / "a" / "f", "f");
  // std::filesystem gives an empty filename() for a path that ends in a separator, so the builder
  // cannot simply take that as the folder's name.
  auto built = build({fs::path(temp.path().native() + "/only-empty/")});
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(joined_paths(built->manifest), std::vector<std::string>{"only-empty/a/f"});
}

TEST_F(ManifestBuilderTest, ThirtyTwoComponentsAreKeptThirtyThreeLeftOut) {
  fs::path dir = temp / "d1";
  // Starts at 2 because "d1" is already in place; after the loop dir ends in "d31".
  for (int depth = 2; depth <= 31; ++depth) dir /= "d" + std::to_string(depth);
  fs::create_directories(dir / "d32");
  testing::write_file(dir / "f32", "x");          // components d1 .. d31 and the file: 32
  testing::write_file(dir / "d32" / "f33", "y");  // 33: left out
  auto built = build({temp / "d1"});
  ASSERT_TRUE(built);
  ASSERT_EQ(built->manifest.files.size(), 1U);
  // The depth counts the chosen folder and the file name themselves, not just the folders between
  // them.
  EXPECT_EQ(built->manifest.files[0].path.size(), 32U);
  EXPECT_EQ(built->manifest.files[0].path.back(), "f32");
}

TEST_F(ManifestBuilderTest, NonUtf8NamesInsideFoldersAreLeftOut) {
  fs::create_directories(temp / "dir");
  testing::write_file(temp / "dir" / "ok", "1");
  // The byte 0xFF does not occur in valid UTF-8. The file is left out and the build still succeeds
  // with its neighbour.
  testing::write_file(temp / "dir" / std::string("bad\xff"), "2");
  auto built = build({temp / "dir"});
  ASSERT_TRUE(built);
  EXPECT_EQ(joined_paths(built->manifest), std::vector<std::string>{"dir/ok"});
}

TEST_F(ManifestBuilderTest, AHundredThousandFilesPassOneMoreDoesNot) {
  fs::create_directories(temp / "many" / "sub");
  // 99,999 files here and one in the subfolder reach the limit of 100,000 exactly, which shows
  // that the count runs over the whole tree and not per folder.
  for (int i = 0; i < 99'999; ++i) touch(temp / "many" / ("f" + std::to_string(i)));
  touch(temp / "many" / "sub" / "last");
  auto full = build({temp / "many"});
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->manifest.files.size(), kMaxManifestFiles);
  // The extra file sorts before "sub": the build stops in the middle of the folder.
  touch(temp / "many" / "g");
  auto over = build({temp / "many"});
  ASSERT_FALSE(over);
  // The whole build fails; the list is not cut down to the first 100,000 files.
  EXPECT_EQ(over.error().display(), "invalid manifest: too many files");
}

TEST_F(ManifestBuilderTest, TheIdDependsOnWhatIsSentNotWhen) {
  testing::write_file(temp / "a", "aaaa");
  testing::write_file(temp / "b", "bb");
  auto first = build({temp / "a", temp / "b"});
  auto again = build({temp / "a", temp / "b"});
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->manifest.transfer_id, again->manifest.transfer_id);
  EXPECT_EQ(first->manifest.transfer_id.size(), 32U);
  // The same two files in another order make another transfer, since chunks refer to files by
  // their place in the list.
  auto reordered = build({temp / "b", temp / "a"});
  auto other_chunk = build({temp / "a", temp / "b"}, 65'536);
  EXPECT_NE(reordered->manifest.transfer_id, first->manifest.transfer_id);
  EXPECT_NE(other_chunk->manifest.transfer_id, first->manifest.transfer_id);
  const auto& files = first->manifest.files;
  // Applies one change to a copy of the file list and derives the id with the devices and chunk
  // size of the first build, so a different id can come from that change alone.
  auto changed = [&](auto change) {
    auto copy = files;
    change(copy);
    return derive_transfer_id(testing::filled_device_id(1), testing::filled_device_id(2), kDefaultChunkSize, copy);
  };
  const std::string id = first->manifest.transfer_id;
  EXPECT_NE(changed([](auto& f) { f[0].size += 1; }), id);
  // The modified time is an optional; reading it here relies on the file having been written just
  // now, well after 1970.
  EXPECT_NE(changed([](auto& f) { *f[1].modified += 1; }), id);
  EXPECT_NE(changed([](auto& f) { f[1].path = {"c"}; }), id);
  // With the two devices swapped the id differs, so a transfer and the same files sent back do not
  // share one.
  EXPECT_NE(derive_transfer_id(testing::filled_device_id(2), testing::filled_device_id(1), kDefaultChunkSize, files),
            id);
}

// A resend names its files from the history (not from the request): the
// marker follows each item into the list of sources, a folder's files taking
// the folder's, and stays there: the offer's bytes and the id are those of
// the same files named in a request.
TEST_F(ManifestBuilderTest, TheRequestMarkerStaysInTheSourceList) {
  fs::create_directories(temp / "kept" / "sub");
  testing::write_file(temp / "kept" / "one", "1");
  testing::write_file(temp / "kept" / "sub" / "two", "22");
  testing::write_file(temp / "asked", "333");
  // "asked" is listed twice on purpose, with different markers. Both entries stay in the manifest,
  // and each keeps the marker of its own item.
  const std::vector<SendItem> items = {{(temp / "asked").native(), true},
                                       {(temp / "kept").native(), false},
                                       {(temp / "asked").native(), false}};
  auto built =
      build_transfer_manifest(items, testing::filled_device_id(1), testing::filled_device_id(2), kDefaultChunkSize);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(joined_paths(built->manifest), (std::vector<std::string>{"asked", "kept/one", "kept/sub/two", "asked"}));
  EXPECT_EQ(built->from_request, (std::vector<bool>{true, false, false, false}));
  ASSERT_EQ(built->sources.size(), built->from_request.size());

  auto requested = build({temp / "asked", temp / "kept", temp / "asked"});
  ASSERT_TRUE(requested);
  // The overload that takes plain paths marks each file as coming from the request.
  EXPECT_EQ(requested->from_request, std::vector<bool>(4, true));
  EXPECT_EQ(requested->sources, built->sources);
  EXPECT_EQ(requested->manifest.transfer_id, built->manifest.transfer_id);
  // The two builds may fall in different seconds. created_at is part of the encoded bytes though
  // not of the id, so it is made equal before the bytes are compared.
  requested->manifest.created_at = built->manifest.created_at;
  EXPECT_EQ(codec::to_cbor(requested->manifest), codec::to_cbor(built->manifest));
}

// The id checked against the independent b3sum tool over the bytes a device
// must feed: both ids, the chunk size, then per file its joined path, a zero
// byte, size and modified time as 8 bytes big endian (zeros when absent).
TEST(TransferIdTest, MatchesB3sumDeriveKey) {
  identity::DeviceId a;
  identity::DeviceId b;
  for (std::size_t i = 0; i < 16; ++i) {
    a.bytes[i] = static_cast<std::uint8_t>(i);
    b.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  }
  // The first name has a component outside ASCII and a size using five different bytes, so a wrong
  // byte order would show. The second file has no modified time and ends in eight zero bytes.
  const std::vector<FileEntry> files = {FileEntry{{"Photos", "\xED\x95\x9C.jpg"}, 0x0102030405ULL, 1'700'000'000},
                                        FileEntry{{"b.txt"}, 0, std::nullopt}};
  // In the order listed: device a, device b, the chunk size 0x00100000 as 4 bytes, then the two
  // files. 0x6553f100 is 1,700,000,000.
  const auto material = testing::from_hex(
      "000102030405060708090a0b0c0d0e0f"
      "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
      "00100000"
      "50686f746f732fed959c2e6a7067"
      "00"
      "0000000102030405"
      "000000006553f100"
      "622e747874"
      "00"
      "0000000000000000"
      "0000000000000000");
  // Built from iterators because the material contains zero bytes, at which a C string would end.
  const std::string input(material.begin(), material.end());
  const auto r = testing::run_process({"/usr/bin/b3sum", "--derive-key", "vhb-transfer-id-v1", "--no-names"}, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The tool prints hex digits; the id is the first 32 of them, which stand for 16 bytes.
  EXPECT_EQ(derive_transfer_id(a, b, kDefaultChunkSize, files), r.out.substr(0, 32));
}

TEST(ChunkCountTest, CeilingOfSizeOverChunk) {
  EXPECT_EQ(chunk_count(0, 16), 0U);
  EXPECT_EQ(chunk_count(1, 16), 1U);
  EXPECT_EQ(chunk_count(16, 16), 1U);
  EXPECT_EQ(chunk_count(17, 16), 2U);
  // Adding chunk - 1 before dividing would overflow for the largest size. The right count is 2 to
  // the power of 44.
  EXPECT_EQ(chunk_count(~0ULL, 1U << 20), (~0ULL >> 20) + 1);
  EXPECT_EQ(chunk_length(17, 16, 0), 16U);
  EXPECT_EQ(chunk_length(17, 16, 1), 1U);
  // An index past the last chunk has length 0, not a wrapped difference: 17 bytes end within chunk
  // 1.
  EXPECT_EQ(chunk_length(17, 16, 2), 0U);
}

}  // namespace
}  // namespace vhb::transfer
