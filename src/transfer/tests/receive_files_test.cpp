#include "transfer/receive_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/api.hpp"
#include "testing/device_ids.hpp"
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
  const std::string three = pattern(2 * kTestChunk + 100);  // three chunks
  const std::string tiny = "hello";
  const std::vector<TestFile> one = {{{"three.bin"}, three}};
  const std::vector<TestFile> mixed = {{{"three.bin"}, three}, {{"d", "a.txt"}, tiny}, {{"d", "b.txt"}, "bee"}};
  struct Case {
    std::string name;
    std::vector<TestFile> files;
    std::vector<Sent> script;
    bool end_stream;
    std::string result;
    std::string replies;
  };
  const std::vector<Case> cases = {
      {"in order", one, whole_transfer(one), true, "ok", "verified(0,ok) Ack end"},
      {"end before the last chunk", one,
       {chunk(three, 0, 0), chunk(three, 0, 1), end(three, 0), chunk(three, 0, 2), complete()}, true, "ok",
       "verified(0,ok) Ack end"},
      {"out of order", one, {chunk(three, 0, 2), chunk(three, 0, 0), chunk(three, 0, 1), end(three, 0), complete()},
       true, "ok", "verified(0,ok) Ack end"},
      {"compressed chunk", {{{"z.txt"}, std::string(3 * kTestChunk, 'z')}},
       {zstd_chunk(std::string(3 * kTestChunk, 'z'), 0, 0), chunk(std::string(3 * kTestChunk, 'z'), 0, 1),
        zstd_chunk(std::string(3 * kTestChunk, 'z'), 0, 2), end(std::string(3 * kTestChunk, 'z'), 0), complete()},
       true, "ok", "verified(0,ok) Ack end"},
      {"small files alone and batched", mixed,
       {small(tiny, 1), batch({{2, "bee"}}), chunk(three, 0, 0), chunk(three, 0, 1), chunk(three, 0, 2),
        end(three, 0), complete()},
       true, "ok", "verified(0,ok) verified(1,ok) verified(2,ok) Ack end"},
      {"stream ends before completion", one, {chunk(three, 0, 0)}, true,
       "session: session closed: sender finished early", "error(stream truncated before authenticated end)"},
      {"duplicate chunk", one, {chunk(three, 0, 0), chunk(three, 0, 0)}, true,
       "protocol: duplicate chunk 0 for file 0", "error(peer error BadRequest: protocol: duplicate chunk 0 for file 0)"},
      {"chunk beyond its file", one, {chunk(three, 0, 3)}, true, "protocol: chunk 3 beyond file 0",
       "error(peer error BadRequest: protocol: chunk 3 beyond file 0)"},
      {"chunk of an unknown file", one, {chunk(three, 4, 0)}, true, "protocol: chunk for unknown file",
       "error(peer error BadRequest: protocol: chunk for unknown file)"},
      {"chunk hash of 31 bytes", one, {chunk_with_hash(three, 0, 1, std::vector<std::uint8_t>(31, 0))}, true,
       "chunk 1 of file 0 failed verification",
       "error(peer error BadRequest: chunk 1 of file 0 failed verification)"},
      {"wrong whole-file hash", one,
       {chunk(three, 0, 0), chunk(three, 0, 1), chunk(three, 0, 2), end_with_hash(0, std::vector<std::uint8_t>(32, 7)),
        complete()},
       true, "file 0 failed whole-file verification",
       "verified(0,bad) error(peer error BadRequest: file 0 failed whole-file verification)"},
      {"second end", one, {end(three, 0), end(three, 0)}, true, "protocol: unexpected end for file 0",
       "error(peer error BadRequest: protocol: unexpected end for file 0)"},
      {"end of an unknown file", one, {end(three, 9)}, true, "protocol: end for unknown file",
       "error(peer error BadRequest: protocol: end for unknown file)"},
      {"small file one byte short", mixed, {small("hell", 1)}, true, "file 1 failed whole-file verification",
       "verified(1,bad) error(peer error BadRequest: file 1 failed whole-file verification)"},
      {"small frame for a chunked file", one, {small(three, 0)}, true, "protocol: unexpected small file 0",
       "error(peer error BadRequest: protocol: unexpected small file 0)"},
      {"small frame of an unknown file", one, {small("x", 3)}, true, "protocol: small file for unknown file",
       "error(peer error BadRequest: protocol: small file for unknown file)"},
      {"batch without entries", one, {raw(MessageType::FileBatch, encode_file_batch(FileBatch{}))}, true,
       "protocol: bad batch size", "error(peer error BadRequest: protocol: bad batch size)"},
      {"lanes on a single lane", one, {complete(1)}, true, "protocol: too many lanes",
       "error(peer error BadRequest: protocol: too many lanes)"},
      {"complete before every file", one, {chunk(three, 0, 0), complete()}, true,
       "protocol: complete before all files committed",
       "error(peer error BadRequest: protocol: complete before all files committed)"},
      {"sender cancels", one, {chunk(three, 0, 0), cancel()}, true, "cancelled",
       "error(stream truncated before authenticated end)"},
      {"a result on the sender's lane", one, {raw(MessageType::FileVerified, codec::to_cbor(FileVerified{0, true}))},
       true, "protocol: unexpected FileVerified", "error(peer error BadRequest: protocol: unexpected FileVerified)"},
      {"a payload that does not decode", one, {raw(MessageType::FileEnd, {0x01})}, true,
       "session: protocol: decode: invalid type: integer `1`, expected map",
       "error(stream truncated before authenticated end)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(download);
    fs::remove_all(partial);
    SetUp();
    const auto out = receive(manifest_of(c.files), c.script, c.end_stream);
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.replies, c.replies) << c.name;
    if (c.result != "ok") continue;
    for (const auto& f : c.files) {
      fs::path p = download;
      for (const auto& part : f.path) p /= part;
      EXPECT_EQ(testing::read_file(p), f.content) << c.name;
    }
    EXPECT_FALSE(fs::exists(partial / device_id_hex(testing::filled_device_id(1)))) << c.name;
  }
}

}  // namespace
}  // namespace vhb::transfer::test
