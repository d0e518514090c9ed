/*
 * Plays a sender against the receiving side of a file transfer and checks the outcome text, the
 * replies and what ends up on disk. Most tests build a manifest from a few files, hand a script of
 * frames to the fixture's `receive`, and compare its result. The download and partial folders
 * carry state from one attempt to the next: resume tests rely on that, while tests that loop over
 * cases clear both first. Manifest checks are called directly, and the extra-lane and silence
 * tests build their own request and streams because they need control of the sender's end.
 */
#include "transfer/receive_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "rt/spawn.hpp"
#include "session/tests/session_test_support.hpp"
#include "testing/drive.hpp"
#include "transfer/lane_registry.hpp"
#include "identity/tests/device_ids.hpp"
#include "testing/temp_dir.hpp"
#include "transfer/partial_transfers.hpp"
#include "transfer/tests/receive_test_support.hpp"
#include "transfer/transfer_messages.hpp"

namespace vhb::transfer::test {
namespace {

namespace fs = std::filesystem;
using protocol::MessageType;

class ReceiveLoopTest : public ReceiveFixture {};

TEST_F(ReceiveLoopTest, FramesFromTheSender) {
  // Two full chunks and one of 100 bytes, so a short last chunk is covered as well.
  const std::string three = pattern(2 * kTestChunk + 100);  // three chunks
  const std::string tiny = "hello";
  const std::vector<TestFile> one = {{{"three.bin"}, three}};
  const std::vector<TestFile> mixed = {{{"three.bin"}, three}, {{"d", "a.txt"}, tiny}, {{"d", "b.txt"}, "bee"}};
  // `result` is "ok" or the receiver's own error text; `replies` is what the sender got back,
  // written as one line.
  struct Case {
    std::string name;
    std::vector<TestFile> files;
    std::vector<Sent> script;
    bool end_stream;
    std::string result;
    std::string replies;
  };
  // An end frame may overtake chunks of its file: the whole-file check waits until the last one is
  // in. Frames that break the rules or fail a hash are answered with BadRequest, whereas an early
  // end of stream, a cancel or an undecodable payload just leaves the reply stream without its
  // authenticated end. A failed whole-file hash is reported twice, first as a bad verification of
  // that file and then as the error that ends the transfer.
  const std::vector<Case> cases = {
      {"in order", one, whole_transfer(one), true, "ok", "verified(0,ok) Ack end"},
      {"end before the last chunk",
       one,
       {chunk(three, 0, 0), chunk(three, 0, 1), end(three, 0), chunk(three, 0, 2), complete()},
       true,
       "ok",
       "verified(0,ok) Ack end"},
      {"out of order",
       one,
       {chunk(three, 0, 2), chunk(three, 0, 0), chunk(three, 0, 1), end(three, 0), complete()},
       true,
       "ok",
       "verified(0,ok) Ack end"},
      {"compressed chunk",
       {{{"z.txt"}, std::string(3 * kTestChunk, 'z')}},
       {zstd_chunk(std::string(3 * kTestChunk, 'z'), 0, 0), chunk(std::string(3 * kTestChunk, 'z'), 0, 1),
        zstd_chunk(std::string(3 * kTestChunk, 'z'), 0, 2), end(std::string(3 * kTestChunk, 'z'), 0), complete()},
       true,
       "ok",
       "verified(0,ok) Ack end"},
      {"small files alone and batched",
       mixed,
       {small(tiny, 1), batch({{2, "bee"}}), chunk(three, 0, 0), chunk(three, 0, 1), chunk(three, 0, 2), end(three, 0),
        complete()},
       true,
       "ok",
       "verified(0,ok) verified(1,ok) verified(2,ok) Ack end"},
      {"stream ends before completion",
       one,
       {chunk(three, 0, 0)},
       true,
       "session: session closed: sender finished early",
       "error(stream truncated before authenticated end)"},
      {"duplicate chunk",
       one,
       {chunk(three, 0, 0), chunk(three, 0, 0)},
       true,
       "protocol: duplicate chunk 0 for file 0",
       "error(peer error BadRequest: protocol: duplicate chunk 0 for file 0)"},
      {"chunk beyond its file",
       one,
       {chunk(three, 0, 3)},
       true,
       "protocol: chunk 3 beyond file 0",
       "error(peer error BadRequest: protocol: chunk 3 beyond file 0)"},
      {"chunk of an unknown file",
       one,
       {chunk(three, 4, 0)},
       true,
       "protocol: chunk for unknown file",
       "error(peer error BadRequest: protocol: chunk for unknown file)"},
      {"chunk hash of 31 bytes",
       one,
       {chunk_with_hash(three, 0, 1, std::vector<std::uint8_t>(31, 0))},
       true,
       "chunk 1 of file 0 failed verification",
       "error(peer error BadRequest: chunk 1 of file 0 failed verification)"},
      {"wrong whole-file hash",
       one,
       {chunk(three, 0, 0), chunk(three, 0, 1), chunk(three, 0, 2), end_with_hash(0, std::vector<std::uint8_t>(32, 7)),
        complete()},
       true,
       "file 0 failed whole-file verification",
       "verified(0,bad) error(peer error BadRequest: file 0 failed whole-file verification)"},
      {"second end",
       one,
       {end(three, 0), end(three, 0)},
       true,
       "protocol: unexpected end for file 0",
       "error(peer error BadRequest: protocol: unexpected end for file 0)"},
      {"end of an unknown file",
       one,
       {end(three, 9)},
       true,
       "protocol: end for unknown file",
       "error(peer error BadRequest: protocol: end for unknown file)"},
      {"small file one byte short",
       mixed,
       {small("hell", 1)},
       true,
       "file 1 failed whole-file verification",
       "verified(1,bad) error(peer error BadRequest: file 1 failed whole-file verification)"},
      {"small frame for a chunked file",
       one,
       {small(three, 0)},
       true,
       "protocol: unexpected small file 0",
       "error(peer error BadRequest: protocol: unexpected small file 0)"},
      {"small frame of an unknown file",
       one,
       {small("x", 3)},
       true,
       "protocol: small file for unknown file",
       "error(peer error BadRequest: protocol: small file for unknown file)"},
      {"batch without entries",
       one,
       {raw(MessageType::FileBatch, encode_file_batch(FileBatch{}))},
       true,
       "protocol: bad batch size",
       "error(peer error BadRequest: protocol: bad batch size)"},
      {"lanes on a single lane",
       one,
       {complete(1)},
       true,
       "protocol: too many lanes",
       "error(peer error BadRequest: protocol: too many lanes)"},
      {"complete before every file",
       one,
       {chunk(three, 0, 0), complete()},
       true,
       "protocol: complete before all files committed",
       "error(peer error BadRequest: protocol: complete before all files committed)"},
      {"sender cancels",
       one,
       {chunk(three, 0, 0), cancel()},
       true,
       "cancelled",
       "error(stream truncated before authenticated end)"},
      {"a result on the sender's lane",
       one,
       {raw(MessageType::FileVerified, codec::to_cbor(FileVerified{0, true}))},
       true,
       "protocol: unexpected FileVerified",
       "error(peer error BadRequest: protocol: unexpected FileVerified)"},
      {"a payload that does not decode",
       one,
       {raw(MessageType::FileEnd, {0x01})},
       true,
       "session: protocol: decode: invalid type: integer `1`, expected map",
       "error(stream truncated before authenticated end)"},
  };
  for (const auto& c : cases) {
    // A saved file or journal left by one case could change the next, so both folders go. The
    // framework calls SetUp once per test, not once per case, hence the call by hand.
    fs::remove_all(download);
    fs::remove_all(partial);
    SetUp();
    const auto out = receive(manifest_of(c.files), c.script, c.end_stream);
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.replies, c.replies) << c.name;
    // Refused cases are judged by result and replies alone; what they leave on disk is not
    // compared here.
    if (c.result != "ok") continue;
    for (const auto& f : c.files) {
      fs::path p = download;
      for (const auto& part : f.path) p /= part;
      EXPECT_EQ(testing::read_file(p), f.content) << c.name;
    }
    // Success removes the sender's whole folder under `partial`, not just the journal of this
    // transfer. Device 1 is the sender in these manifests.
    EXPECT_FALSE(fs::exists(partial / device_id_hex(testing::filled_device_id(1)))) << c.name;
  }
}

}  // namespace
}  // namespace vhb::transfer::test

namespace vhb::transfer::test {
namespace {

// A download folder inside the data directory (where a computer without a
// Downloads folder keeps what it receives) is private, and so is everything
// the receiver makes there: folders 0700, files 0600, chunked or small,
// whatever the umask. Elsewhere the umask decides as for any program.
TEST_F(ReceiveLoopTest, WhatItMakesIsAsPrivateAsTheFolderItGoesTo) {
  const std::string three = pattern(2 * kTestChunk + 100);
  const std::vector<TestFile> files = {{{"three.bin"}, three}, {{"d", "e", "a.txt"}, "tiny"}};
  const auto script = std::vector<Sent>{small("tiny", 1),   chunk(three, 0, 0), chunk(three, 0, 1),
                                        chunk(three, 0, 2), end(three, 0),      complete()};
  // The umask belongs to the process, so it is fixed here to make the open case predictable and
  // put back at the end. With 022, folders become 0777 & ~022 = 0755 and files 0666 & ~022 = 0644.
  const mode_t old_umask = ::umask(022);
  // `folder_mode` is given to the data directory; the other two are the modes expected of new
  // folders and of the small file.
  struct Case {
    const char* name;
    unsigned folder_mode;
    unsigned made_folders;
    unsigned small_file;
  };
  for (const Case& c : {Case{"private", 0700, 0700, 0600}, Case{"open", 0755, 0755, 0644}}) {
    fs::remove_all(temp / "data");
    fs::create_directories(temp / "data");
    // Sets the mode exactly, whatever the umask made of the new directory.
    fs::permissions(temp / "data", fs::perms(c.folder_mode));
    // Neither folder is made here, so the mode of `data` above them is what differs between the
    // two cases.
    download = temp / "data" / "Received";
    partial = temp / "data" / "partial-transfers";
    const auto out = receive(manifest_of(files), script);
    ASSERT_EQ(out.result, "ok") << c.name;
    EXPECT_EQ(testing::file_mode(download / "d"), c.made_folders) << c.name;
    EXPECT_EQ(testing::file_mode(download / "d" / "e"), c.made_folders) << c.name;
    EXPECT_EQ(testing::file_mode(download / "d" / "e" / "a.txt"), c.small_file) << c.name;
    // The chunked file's mode is checked in the private case alone, so this test settles nothing
    // about it under an open folder.
    if (c.folder_mode == 0700) EXPECT_EQ(testing::file_mode(download / "three.bin"), 0600u) << c.name;
  }
  ::umask(old_umask);
}

// Applies one change at a time to a copy of a valid manifest and compares the first error
// reported. Limits are tried on both sides: chunk sizes from 16,384 to 8,388,608 pass, as does a
// count of 100,000 files, and one step beyond is refused. The transfer id must be 32 hex digits,
// capitals allowed, while the hash name must match in case.
TEST(OfferChecksTest, EachCheckInOrder) {
  const auto peer = testing::filled_device_id(1);
  const auto local = testing::filled_device_id(2);
  const auto base = manifest_of({{{"a.txt"}, "abc"}});
  struct Case {
    std::string name;
    std::function<void(TransferManifest&)> change;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"as built", [](TransferManifest&) {}, "ok"},
      {"wrong target", [](TransferManifest& m) { m.target_device = testing::filled_device_id(9); },
       "invalid manifest: device ids do not match the session"},
      {"wrong target and chunk size",
       [](TransferManifest& m) {
         // Both fields are wrong, and the device ids are the error that comes back: they are
         // compared before the chunk size.
         m.target_device = testing::filled_device_id(9);
         m.chunk_size = 1;
       },
       "invalid manifest: device ids do not match the session"},
      {"hash name in capitals", [](TransferManifest& m) { m.hash_algorithm = "BLAKE3"; },
       "invalid manifest: unsupported hash BLAKE3"},
      {"smallest chunk", [](TransferManifest& m) { m.chunk_size = 16'384; }, "ok"},
      {"largest chunk", [](TransferManifest& m) { m.chunk_size = 8'388'608; }, "ok"},
      {"chunk too small", [](TransferManifest& m) { m.chunk_size = 16'383; },
       "invalid manifest: chunk size out of range"},
      {"chunk too large", [](TransferManifest& m) { m.chunk_size = 8'388'609; },
       "invalid manifest: chunk size out of range"},
      {"no files",
       [](TransferManifest& m) {
         m.files.clear();
         // Zeroed to agree with the empty list, so that the file count is the one thing wrong.
         m.total_size = 0;
       },
       "invalid manifest: file count out of range"},
      {"100,000 files",
       [](TransferManifest& m) {
         // All entries share the path "f", so repeated paths are no reason for refusal at this
         // stage.
         m.files.assign(100'000, FileEntry{{"f"}, 0, std::nullopt});
         m.total_size = 0;
       },
       "ok"},
      {"100,001 files",
       [](TransferManifest& m) {
         m.files.assign(100'001, FileEntry{{"f"}, 0, std::nullopt});
         m.total_size = 0;
       },
       "invalid manifest: file count out of range"},
      {"total off by one", [](TransferManifest& m) { m.total_size += 1; }, "invalid manifest: total size mismatch"},
      {"sizes that overflow",
       [](TransferManifest& m) {
         // In 64 bits, (2^64 - 1) + 2 wraps round to 1, the very total claimed below. A sum that
         // does not watch for overflow would accept this manifest.
         m.files = {FileEntry{{"a"}, ~0ULL, std::nullopt}, FileEntry{{"b"}, 2, std::nullopt}};
         m.total_size = 1;
       },
       "invalid manifest: total size mismatch"},
      {"id in capitals", [](TransferManifest& m) { m.transfer_id = std::string(32, 'F'); }, "ok"},
      {"id of 31", [](TransferManifest& m) { m.transfer_id = std::string(31, 'a'); },
       "invalid manifest: bad transfer id"},
      {"id of 33", [](TransferManifest& m) { m.transfer_id = std::string(33, 'a'); },
       "invalid manifest: bad transfer id"},
      {"id with g", [](TransferManifest& m) { m.transfer_id = std::string(31, 'a') + "g"; },
       "invalid manifest: bad transfer id"},
      {"traversal",
       [](TransferManifest& m) {
         m.files[0].path = {"..", "a.txt"};
       },
       "unsafe path in manifest: path traversal attempt: \"..\""},
      {"reserved first component",
       [](TransferManifest& m) {
         // Differs from the reserved name in case and by a trailing space and dot, and is still
         // refused: the comparison sees through such variants.
         m.files[0].path = {".VHB-Partial .", "a.txt"};
       },
       "invalid manifest: reserved name .VHB-Partial ."},
      {"reserved name deeper",
       [](TransferManifest& m) {
         // The same name is allowed below the first component, since just the top of the download
         // folder is reserved.
         m.files[0].path = {"d", ".vhb-partial", "a.txt"};
       },
       "ok"},
  };
  for (const auto& c : cases) {
    auto m = base;
    c.change(m);
    auto r = validate_manifest(m, peer, local);
    EXPECT_EQ(r ? "ok" : r.error().display(), c.result) << c.name;
  }
}

TEST_F(ReceiveLoopTest, GateRefusalWritesNothing) {
  const std::vector<TestFile> one = {{{"a.bin"}, "abc"}};
  // The frames of a complete transfer are already waiting, yet the gate's answer comes first and
  // none of them reaches the disk.
  auto out = receive(manifest_of(one), whole_transfer(one), true,
                     [](TransferManifest) -> rt::Task<boost::system::result<void, std::string>> {
                       // A string converts to the failed result. Its text shows up both in the
                       // local outcome and in the refusal the sender reads.
                       co_return std::string("too big for this device");
                     });
  EXPECT_EQ(out.result, "rejected by receiver: too big for this device");
  EXPECT_EQ(out.refusal, "peer error Rejected: too big for this device");
  EXPECT_TRUE(fs::is_empty(partial));
  EXPECT_TRUE(fs::is_empty(download));
}

TEST_F(ReceiveLoopTest, LanesGrantedByProcessors) {
  const std::vector<TestFile> one = {{{"a.bin"}, "abc"}};
  // Grants follow min(processors, 4), so 2 gives 2 and 8 gives 4. One processor is the exception:
  // it gives 0, not 1.
  for (const unsigned p : {1U, 2U, 8U}) {
    processors = p;
    fs::remove_all(download);
    fs::remove_all(partial);
    SetUp();
    auto out = receive(manifest_of(one), {small("abc", 0), complete()});
    EXPECT_EQ(out.result, "ok") << p;
    ASSERT_TRUE(out.accept) << p;
    EXPECT_EQ(out.accept->lanes, p == 1 ? 0 : std::min(p, 4U)) << p;
    EXPECT_EQ(out.accept->codecs, std::vector<std::string>{"zstd"});
    EXPECT_TRUE(out.accept->small_files && out.accept->batch);
  }
}

// An attempt that stops half-way leaves its journal; the next offer of the
// same transfer resumes after the chunks that were made durable.
TEST_F(ReceiveLoopTest, ResumesFromTheJournal) {
  // Four chunks, the last one 10 bytes short.
  const std::string content = pattern(4 * kTestChunk - 10, 3);
  const std::vector<TestFile> files = {{{"big.bin"}, content}, {{"done.txt"}, "done"}};
  const auto manifest = manifest_of(files);
  // Delivers the small file whole and half of the big one, then ends the stream without a complete
  // frame.
  auto first = receive(manifest, {small("done", 1), chunk(content, 0, 0), chunk(content, 0, 1)});
  EXPECT_EQ(first.result, "session: session closed: sender finished early");
  const fs::path journal = partial / device_id_hex(manifest.source_device) / manifest.transfer_id;
  // File 0 has two chunks recorded. File 1 is finished and so does not appear among the partial
  // ones.
  EXPECT_EQ(testing::read_file(journal / "state.json"), R"({"partial":{"0":2}})");
  EXPECT_EQ(fs::file_size(journal / "0.part"), 2 * kTestChunk);
  EXPECT_EQ(testing::read_file(download / "done.txt"), "done");

  // Sends just what is missing. The hash in the end frame covers the whole content, so it matches
  // only if the first two chunks are taken from the part file.
  auto second = receive(manifest, {chunk(content, 0, 2), chunk(content, 0, 3), end(content, 0), complete()});
  EXPECT_EQ(second.result, "ok");
  ASSERT_TRUE(second.accept);
  // One number per file, in manifest order: the chunks already held. A small file counts as one
  // chunk, so 1 means that it is complete.
  EXPECT_EQ(second.accept->resume, (std::vector<std::uint64_t>{2, 1}));
  ASSERT_TRUE(second.summary);
  // Two chunks of the big file plus the four bytes of "done".
  EXPECT_EQ(second.summary->resumed_bytes, 2 * kTestChunk + 4);
  // The summary also names the file that was saved in the first attempt.
  EXPECT_EQ(second.summary->saved_paths.paths(), (std::vector<fs::path>{download / "big.bin", download / "done.txt"}));
  EXPECT_EQ(testing::read_file(download / "big.bin"), content);
  // The journal lasts until the transfer succeeds, then goes with it.
  EXPECT_FALSE(fs::exists(journal));
  // Chunks below the resume point are refused when sent again.
  EXPECT_EQ(second.replies, "verified(0,ok) Ack end");
}

TEST_F(ReceiveLoopTest, PartFilesAreCutToTheJournal) {
  const std::string content = pattern(4 * kTestChunk, 4);
  const std::vector<TestFile> files = {{{"a.bin"}, content}, {{"b.bin"}, content}, {{"c.bin"}, content}};
  const auto manifest = manifest_of(files);
  const fs::path journal = partial / device_id_hex(manifest.source_device) / manifest.transfer_id;
  fs::create_directories(journal);
  // A journal made by hand: the stored manifest is the one about to be offered, so the receiver
  // takes the state below as its own.
  testing::write_file(journal / "manifest.json", codec::to_json(manifest));
  // Claims two chunks for file 0 and three for file 1; the part files written next disagree with
  // both numbers.
  testing::write_file(journal / "state.json", R"({"partial":{"0":2,"1":3}})");
  testing::write_file(journal / "0.part", content.substr(0, 3 * kTestChunk + 5));  // longer than recorded
  testing::write_file(journal / "1.part", content.substr(0, kTestChunk + 7));      // shorter than recorded
  // Chunk 0 lies below the resume point of file 0 and is refused, which ends the attempt early and
  // leaves the part files to be inspected.
  auto out = receive(manifest, {chunk(content, 0, 0)}, true);
  ASSERT_TRUE(out.accept);
  // The smaller of record and file wins. File 0 holds 3 chunks but has 2 recorded, giving 2; file
  // 1 has 3 recorded but holds 1 and 7 bytes, giving 1; file 2 has neither, giving 0.
  EXPECT_EQ(out.accept->resume, (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(out.result, "protocol: unexpected chunk 0 for file 0");
  // The surplus is cut off, so that the next chunk is appended right at the resume point.
  EXPECT_EQ(fs::file_size(journal / "0.part"), 2 * kTestChunk);
  EXPECT_EQ(fs::file_size(journal / "1.part"), kTestChunk);
  // No part file appears for a file that has had no chunk yet.
  EXPECT_FALSE(fs::exists(journal / "2.part"));
}

// Files that reached their names while their commit lines never did (a
// commit log that cannot be written stands for a receiver killed between
// the two) count as received on the next attempt: neither asked for again
// nor saved a second time.
TEST_F(ReceiveLoopTest, FilesInPlaceWithoutCommitLinesAreNotReceivedTwice) {
  const std::string big = pattern(2 * kTestChunk, 5);
  const std::vector<TestFile> files = {{{"big.bin"}, big}, {{"d", "a.txt"}, "alpha"}, {{"d", "b.txt"}, "beta"}};
  const auto manifest = manifest_of(files);
  const fs::path journal = partial / device_id_hex(manifest.source_device) / manifest.transfer_id;
  // `first` and `second` are the frames of the two attempts, and `resume` is what the second
  // accept must claim as held.
  struct Case {
    std::string name;
    std::vector<Sent> first;
    std::vector<std::uint64_t> resume;
    std::vector<Sent> second;
  };
  // In the first case the two small files are in place, so the resume counts are 0, 1, 1 and the
  // second script sends just the big file. In the other it is the reverse: the big file counts as
  // its full 2 chunks and the small ones are still to come.
  const std::vector<Case> cases = {
      {"small files",
       {small("alpha", 1), batch({{2, "beta"}})},
       {0, 1, 1},
       {chunk(big, 0, 0), chunk(big, 0, 1), end(big, 0), complete()}},
      {"a chunked file",
       {chunk(big, 0, 0), chunk(big, 0, 1), end(big, 0), complete()},
       {2, 0, 0},
       {small("alpha", 1), small("beta", 2), complete()}},
  };
  for (const auto& c : cases) {
    fs::remove_all(download);
    fs::remove_all(partial);
    SetUp();
    // A directory at the log's path cannot be opened as a file, so writing a commit line fails
    // after the file has received its name.
    fs::create_directories(journal / "commits.log");
    const auto first = receive(manifest, c.first);
    EXPECT_NE(first.result, "ok") << c.name;
    // Takes the obstacle away so that the second attempt can log its commits; the journal around
    // it stays.
    fs::remove(journal / "commits.log");

    const auto second = receive(manifest, c.second);
    EXPECT_EQ(second.result, "ok") << c.name;
    ASSERT_TRUE(second.accept) << c.name;
    EXPECT_EQ(second.accept->resume, c.resume) << c.name;
    for (const auto& f : files) {
      fs::path p = download;
      for (const auto& part : f.path) p /= part;
      EXPECT_EQ(testing::read_file(p), f.content) << c.name;
    }
    // Counts the regular files at any depth. A file saved again under another name would push the
    // number above three, which the content check before it would miss.
    std::size_t saved = 0;
    for (const auto& e : fs::recursive_directory_iterator(download)) saved += e.is_regular_file();
    EXPECT_EQ(saved, files.size()) << c.name;
  }
}

}  // namespace
}  // namespace vhb::transfer::test

namespace vhb::transfer::test {
namespace {

// Every entry below `root` (links not followed) with its kind and content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Has to come before the directory test, because `is_directory` follows links and would report
    // a link to a folder as a folder.
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = testing::read_file(it->path());
    }
  }
  return out;
}

// Sets up a download folder with traps in it: a link to a folder outside, a link to a file
// outside, and an ordinary file that must survive. `outside` stands next to the download folder,
// where a path that climbs out could reach it.
class HostileManifestTest : public ReceiveFixture {
 public:
  fs::path outside = temp / "outside";
  void prepare() {
    fs::remove_all(download);
    fs::remove_all(partial);
    fs::remove_all(outside);
    // Runs before the files and links are placed, since the folders they go into were just
    // removed.
    SetUp();
    fs::create_directories(outside / "sub");
    testing::write_file(outside / "secret.txt", "secret");
    testing::write_file(outside / "sub" / "x", "x");
    testing::write_file(download / "keep.txt", "keep");
    fs::create_directory_symlink(outside, download / "out");
    fs::create_symlink(outside / "secret.txt", download / "final.txt");
  }
};

TEST_F(HostileManifestTest, NothingEscapesOrIsReplaced) {
  // `paths` holds one list of components for each file in the manifest.
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> paths;
    std::string result;  // the outcome's text, up to its first ':' when refused
  };
  // Two kinds of bad input are told apart. Paths that climb, hold separators or a drive, are empty
  // or too deep, or lead through a link are refused. Odd single names, such as one with a NUL, a
  // device name or 201 bytes, are accepted. "ok" for a name already taken means that the transfer
  // succeeds while the entry there stays as it was. "any" leaves the outcome open and relies on
  // the disk checks alone.
  const std::vector<Case> cases = {
      {"parent", {{".."}}, "unsafe path in manifest"},
      {"parent inside", {{"a", "..", "..", "x"}}, "unsafe path in manifest"},
      {"slash in a name", {{"a/b"}}, "unsafe path in manifest"},
      {"backslash in a name", {{"a\\b"}}, "unsafe path in manifest"},
      {"drive", {{"C:x"}}, "unsafe path in manifest"},
      {"empty component", {{""}}, "unsafe path in manifest"},
      {"no component", {{}}, "unsafe path in manifest"},
      {"NUL", {{std::string("a\0b", 3)}}, "ok"},
      {"absolute", {{"/etc"}}, "unsafe path in manifest"},
      {"right-to-left override", {{"\u202Etxt.exe"}}, "ok"},
      {"device name", {{"CON"}}, "ok"},
      {"201-byte name", {{std::string(201, 'n')}}, "ok"},
      {"33 components", {std::vector<std::string>(33, "d")}, "unsafe path in manifest"},
      {"reserved partial name", {{".VHB-Partial .", "x"}}, "invalid manifest"},
      {"through a link out", {{"out", "new.txt"}}, "unsafe path in manifest"},
      {"a link at the final name", {{"final.txt"}}, "ok"},
      {"an existing file", {{"keep.txt"}}, "ok"},
      {"a file and a folder of one name", {{"same"}, {"same", "inner"}}, "any"},
  };
  for (const auto& c : cases) {
    prepare();
    // Taken after the traps are laid, so the links and their targets are part of what must not
    // change.
    const auto before = snapshot(outside);
    const auto download_before = snapshot(download);
    std::vector<TestFile> files;
    for (const auto& p : c.paths) files.push_back({p, "payload"});
    std::vector<Sent> script;
    // All files are sent as small frames with one known text, which lets the last loop recognise
    // whatever was written.
    for (std::uint32_t i = 0; i < files.size(); ++i) script.push_back(small("payload", i));
    script.push_back(complete());
    const auto out = receive(manifest_of(files), script);
    if (c.result != "any") {
      // "ok" has no colon: `find` then returns npos and `substr` keeps the whole text.
      EXPECT_EQ(out.result.substr(0, out.result.find(':')), c.result) << c.name << ": " << out.result;
    }
    // Shows that nothing was created, changed or removed through either link.
    EXPECT_EQ(snapshot(outside), before) << c.name;
    // Nothing beside the three folders of the test, nothing already there changed.
    std::set<std::string> top;
    // Looks at the parent of the download folder, where a file that climbed up by one level would
    // turn up.
    for (const auto& e : fs::directory_iterator(temp.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"download", "outside", "partial"})) << c.name;
    const auto after = snapshot(download);
    // `at` throws if an earlier entry is gone, so a removal fails the test just as a change does.
    for (const auto& [path, content] : download_before) EXPECT_EQ(after.at(path), content) << c.name << " " << path;
    // Every new entry is a folder or the payload.
    for (const auto& [path, content] : after) {
      if (download_before.contains(path)) continue;
      // A new link would read "link:..." in the snapshot and fail here, as would a file cut short.
      EXPECT_TRUE(content == "dir" || content == "payload") << c.name << " " << path;
    }
  }
}

}  // namespace
}  // namespace vhb::transfer::test

namespace vhb::transfer::test {
namespace {

TEST_F(ReceiveLoopTest, CancelledOnTheReceivingSide) {
  const std::vector<TestFile> one = {{{"a.bin"}, pattern(3 * kTestChunk)}};
  // Cancelled before the receiver even starts, with a whole valid transfer waiting to be read.
  caller_token.cancel();
  auto out = receive(manifest_of(one), whole_transfer(one));
  EXPECT_EQ(out.result, "cancelled");
  ASSERT_TRUE(out.accept);  // what comes before the loop runs to its end
  // The sender is told with FileCancel, and the stream then stops without its authenticated end.
  // No file is verified, although all frames were there.
  EXPECT_EQ(out.replies, "FileCancel error(stream truncated before authenticated end)");
}

// A second lane joins through the registry and carries part of the file;
// the transfer ends once the announced lane has ended too.
TEST_F(ReceiveLoopTest, AnExtraLaneCarriesChunks) {
  processors = 4;
  const std::string content = pattern(4 * kTestChunk, 8);
  const auto manifest = manifest_of({{{"two-lanes.bin"}, content}});
  auto main = session::test::stream_pair(64 << 20, 0);
  auto [reader, writer] = std::move(main.b).into_halves();
  // Built by hand, since the sender's side must act on the accept and open lanes while the
  // receiver is running.
  ReceiveRequest req{std::move(reader),
                     std::move(writer),
                     manifest,
                     manifest.source_device,
                     manifest.target_device,
                     ReceiveFolders{download, partial},
                     nullptr,
                     rt::CancellationToken(),
                     std::nullopt,
                     true,
                     pool,
                     processors};
  auto receiving = rt::spawn(ioc.get_executor(), receive_files(std::move(req)));
  // The lambda captures nothing, because its object is gone after this statement while the
  // coroutine runs on. Manifest and content are passed by value; `main.a` goes as a pointer and
  // stays alive, as the test waits for both tasks below.
  auto sending = rt::spawn(
      ioc.get_executor(),
      [](session::SessionStream* s, TransferManifest m, std::string content) -> rt::Task<std::string> {
        // Lanes are handed over only once the accept has arrived, because it carries the grant.
        auto accepted = co_await s->recv_envelope();
        if (!accepted || !*accepted) co_return "no accept";
        auto lane = session::test::stream_pair(64 << 20, 0);
        auto [lr, lw] = std::move(lane.b).into_halves();
        // The lane finds its transfer by sender and transfer id. A value that tests true means
        // that it was not taken.
        auto refused = deliver_extra_lane(m.source_device, m.transfer_id, ExtraLane{std::move(lr), std::move(lw), 1});
        if (refused) co_return "lane refused";
        // A lane number outside the grant is refused on its own stream.
        auto extra = session::test::stream_pair(1 << 20, 0);
        // Four processors give a grant of min(4, 4) = 4, yet lane number 4 is refused: the grant
        // is a count, not the highest number.
        auto [xr, xw] = std::move(extra.b).into_halves();
        (void)deliver_extra_lane(m.source_device, m.transfer_id, ExtraLane{std::move(xr), std::move(xw), 4});
        // Even chunks travel here and odd ones on the second lane, so neither stream holds the
        // whole file and chunks may arrive in any order.
        for (const auto& msg : {chunk(content, 0, 0), chunk(content, 0, 2)})
          (void)co_await s->writer().send_payload(msg.ty, msg.payload);
        for (const auto& msg : {chunk(content, 0, 1), chunk(content, 0, 3)})
          (void)co_await lane.a.writer().send_payload(msg.ty, msg.payload);
        (void)co_await lane.a.finish();
        // Sent on the main lane, so it may overtake chunks still on the other one; the file must
        // not be checked before they are in.
        auto e = end(content, 0);
        (void)co_await s->writer().send_payload(e.ty, e.payload);
        // Announces one extra lane, which tells the receiver how many it must see end before it
        // may finish.
        auto c = complete(1);
        (void)co_await s->writer().send_payload(c.ty, c.payload);
        (void)co_await s->finish();
        auto refusal = co_await extra.a.recv_envelope();
        co_return refusal ? "no refusal" : refusal.error().display();
      }(&main.a, manifest, content));
  // Both tasks are driven together, since each waits for frames from the other.
  testing::run_until_real(ioc, [&] { return receiving.is_finished() && sending.is_finished(); });
  auto received = testing::block_on_real(ioc, receiving.join());
  // The outer result tells whether the task ran to its end, the inner one whether the transfer
  // succeeded.
  ASSERT_TRUE(received && *received) << (received ? received->error().display() : "aborted");
  EXPECT_EQ(testing::read_file(download / "two-lanes.bin"), content);
  auto refusal = testing::block_on_real(ioc, sending.join());
  ASSERT_TRUE(refusal);
  // The refused lane leaves the transfer itself unharmed: its error arrives on that stream alone,
  // while the file above is complete.
  EXPECT_EQ(*refusal, "peer error BadRequest: unexpected lane");
}

}  // namespace
}  // namespace vhb::transfer::test

namespace vhb::transfer::test {
namespace {

// Silence is measured under the test clock: 300 s without an event while
// nothing is pending here ends the transfer.
TEST(ReceiveIdleTest, SilenceOfFiveMinutesEndsTheTransfer) {
  boost::asio::io_context ioc;
  rt::TestClock clock;
  rt::ScopedClock use_clock{clock};
  rt::WorkerPool pool{2};
  testing::TempDir temp;
  fs::create_directories(temp / "download");
  const std::string content = pattern(2 * kTestChunk, 2);
  const auto manifest = manifest_of({{{"slow.bin"}, content}});
  auto pair = session::test::stream_pair(1 << 20, 0);
  auto [reader, writer] = std::move(pair.b).into_halves();
  ReceiveRequest req{std::move(reader),
                     std::move(writer),
                     manifest,
                     manifest.source_device,
                     manifest.target_device,
                     ReceiveFolders{temp / "download", temp / "partial"},
                     nullptr,
                     rt::CancellationToken(),
                     std::nullopt,
                     true,
                     pool,
                     1U};
  const auto started = clock.now();
  // One chunk is sent and `pair.a` is then left open and silent. With neither more data nor an end
  // of stream, just the time limit can end the transfer.
  auto c0 = chunk(content, 0, 0);
  (void)testing::block_on(ioc, clock, pair.a.writer().send_payload(c0.ty, std::move(c0.payload)));
  auto result = testing::block_on(ioc, clock, receive_files(std::move(req)));
  ASSERT_FALSE(result);
  // Differs from the text for a stream that ends early, so the two causes can be told apart.
  EXPECT_EQ(result.error().display(), "session: session closed: the sender stopped sending");
  // The lower bound catches a receiver that gives up too soon; the upper one allows 10 s of slack
  // for how the time is counted.
  EXPECT_GE(clock.now() - started, std::chrono::seconds(300));
  EXPECT_LT(clock.now() - started, std::chrono::seconds(310));
  // Waits for the workers before the folders go: `temp` was declared after `pool` and is therefore
  // destroyed before it.
  pool.join();
}

}  // namespace
}  // namespace vhb::transfer::test
