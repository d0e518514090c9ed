/*
 * Pins the CBOR form of the transfer messages, both against fixed bytes and against Python's
 * cbor2, which runs as a child process. One table pairs each encoded message with a Python literal
 * of the same value, and a generated script compares the two in both directions. The remaining
 * tests give the readers hand-written hex and cbor2's other spellings of a message, to fix which
 * variations are accepted and the exact error text for those refused. The system Python must be
 * able to import cbor2, or the script exits with a failure.
 */
#include "transfer/transfer_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api.hpp"
#include "identity/tests/device_ids.hpp"
#include "session/payloads.hpp"
#include "testing/hex.hpp"
#include "testing/process.hpp"
#include "transfer/transfer_manifest.hpp"

namespace vhb::transfer {
namespace {

using testing::from_hex;
using testing::to_hex;

// One repeated byte makes a digest that is easy to spell elsewhere: digest(0x11) is Python's
// b'\x11' * 32 and a run of 11 in hex.
crypto::Blake3Digest digest(std::uint8_t fill) {
  crypto::Blake3Digest d;
  d.fill(fill);
  return d;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return testing::bytes_of(s); }

// The sizes add up to total_size (10 + 0). One entry has a modified time and the other has none,
// so both forms of the optional field get encoded. The hash algorithm stays at its default, which
// the offer case expects to be written as 'blake3'.
TransferManifest sample_manifest() {
  TransferManifest m;
  m.transfer_id = "00112233445566778899aabbccddeeff";
  m.source_device = testing::filled_device_id(1);
  m.target_device = testing::filled_device_id(2);
  m.files = {FileEntry{{"Photos", "a.jpg"}, 10, 1'700'000'000}, FileEntry{{"b"}, 0, std::nullopt}};
  m.total_size = 10;
  m.chunk_size = kDefaultChunkSize;
  m.created_at = 1'700'000'001;
  return m;
}

// One message as we write it, and the same value as Python spells it.
struct WireCase {
  std::string name;
  std::vector<std::uint8_t> ours;
  std::string python;
};

// `data` must be "abc", since the Python literals spell b'abc' outright. The keys of each literal
// stand in the order our encoder writes them: cbor2 keeps a dict's insertion order, and the
// comparison is byte for byte. The messages only view `data`, but each is encoded before the
// function returns, so the cases own their bytes.
std::vector<WireCase> wire_cases(const std::vector<std::uint8_t>& data) {
  // The doubled backslash leaves \x11 in the script for Python to interpret.
  const std::string h1 = "b'\\x11' * 32";
  const std::string h2 = "b'\\x22' * 32";
  // The lengths 2 and 1 cover the three bytes of "abc" exactly.
  const FileBatch batch{{BatchEntry{0, 2, digest(0x11)}, BatchEntry{9, 1, digest(0x22)}}, ByteView(data), 0};
  FileBatch zbatch = batch;
  // Only the flag changes. The bytes stay plain, because encoding a batch neither compresses its
  // data nor checks that it is compressed.
  zbatch.z = kCodecZstd;
  const auto m = sample_manifest();
  return {
      {"accept-minimal", codec::to_cbor(FileAccept{{0, 3}, true, 0, false, {}}),
       "{'resume': [0, 3], 'small_files': True}"},
      {"accept-full", codec::to_cbor(FileAccept{{1}, true, 4, true, {"zstd"}}),
       "{'resume': [1], 'small_files': True, 'lanes': 4, 'batch': True, 'codecs': ['zstd']}"},
      {"chunk-raw", encode_file_chunk(FileChunk{2, 7, digest(0x11), ByteView(data), 0}),
       "{'file': 2, 'index': 7, 'hash': " + h1 + ", 'data': b'abc'}"},
      {"chunk-zstd", encode_file_chunk(FileChunk{70'000, 1ULL << 33, digest(0x22), ByteView(data), 1}),
       "{'file': 70000, 'index': 8589934592, 'hash': " + h2 + ", 'data': b'abc', 'z': 1}"},
      {"end", codec::to_cbor(FileEnd{24, digest(0x11)}), "{'file': 24, 'hash': " + h1 + "}"},
      {"small-empty", encode_file_small(FileSmall{3, digest(0x22), ByteView()}),
       "{'file': 3, 'hash': " + h2 + ", 'data': b''}"},
      {"batch-raw", encode_file_batch(batch),
       "{'files': [{'file': 0, 'len': 2, 'hash': " + h1 + "}, {'file': 9, 'len': 1, 'hash': " + h2 +
           "}], 'data': b'abc'}"},
      {"batch-zstd", encode_file_batch(zbatch),
       "{'files': [{'file': 0, 'len': 2, 'hash': " + h1 + "}, {'file': 9, 'len': 1, 'hash': " + h2 +
           "}], 'data': b'abc', 'z': 1}"},
      {"lane", codec::to_cbor(FileLane{"00112233445566778899aabbccddeeff", 3}),
       "{'transfer_id': '00112233445566778899aabbccddeeff', 'lane': 3}"},
      {"verified-ok", codec::to_cbor(FileVerified{5, true}), "{'file': 5, 'ok': True}"},
      {"verified-bad", codec::to_cbor(FileVerified{0, false}), "{'file': 0, 'ok': False}"},
      {"complete-one-lane", codec::to_cbor(TransferComplete{}), "None"},
      {"complete-no-extra", codec::to_cbor(TransferComplete{0}), "{'lanes': 0}"},
      {"complete-three", codec::to_cbor(TransferComplete{3}), "{'lanes': 3}"},
      {"cancel", codec::to_cbor(FileCancel{std::string(kCancelledBySender)}), "{'reason': 'cancelled by sender'}"},
      {"ack", session::encode_payload(session::EmptyPayload{}), "None"},
      {"offer", codec::to_cbor(m),
       "{'transfer_id': '00112233445566778899aabbccddeeff', 'source_device': '" +
           identity::encode_device_id(m.source_device) +
           "', "
           "'target_device': '" +
           identity::encode_device_id(m.target_device) +
           "', "
           "'files': [{'path': ['Photos', 'a.jpg'], 'size': 10, 'modified': 1700000000}, "
           "{'path': ['b'], 'size': 0, 'modified': None}], 'total_size': 10, 'chunk_size': 1048576, "
           "'hash_algorithm': 'blake3', 'created_at': 1700000001}"},
  };
}

// Python's cbor2 writes each value with the same bytes as ours, and reads ours back as that value.
TEST(TransferWireTest, EveryMessageMatchesAnIndependentEncoderBothWays) {
  const auto data = bytes("abc");
  const auto cases = wire_cases(data);
  // The literals form one Python list and the hex goes to stdin one line per case, both in table
  // order, so that zip pairs each value with our bytes for it.
  std::string script = "import sys, cbor2\ncases = [\n";
  for (const auto& c : cases) script += "  " + c.python + ",\n";
  script +=
      "]\n"
      "for value, line in zip(cases, sys.stdin):\n"
      "    ours = bytes.fromhex(line.strip())\n"
      "    print(cbor2.dumps(value).hex(), cbor2.loads(ours) == value)\n";
  std::string input;
  for (const auto& c : cases) input += to_hex(c.ours) + "\n";
  const auto r = testing::run_process({testing::kSystemPython, "-c", script}, input);
  // Checked before the output, so that a Python problem such as a failed import shows its own
  // stderr and not a confusing text difference.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each output line has cbor2's hex first and then whether our bytes decoded to the same value.
  // Comparing the whole text also catches a missing line, which zip alone would pass over.
  std::string expected;
  for (const auto& c : cases) expected += to_hex(c.ours) + " True\n";
  EXPECT_EQ(r.out, expected);
}

// Holds the layout without any help from Python: a5 opens a map of five pairs, 64 begins the
// four-letter key `file`, 5820 begins a byte string of 32 bytes and 43 one of three. The last
// pair, 617a01, is `z` with 1; a raw chunk leaves that pair out.
TEST(TransferWireTest, ChunkBytesArePinned) {
  const auto data = bytes("abc");
  const auto ours = encode_file_chunk(FileChunk{2, 7, digest(0x11), ByteView(data), 1});
  EXPECT_EQ(to_hex(ours),
            "a56466696c650265696e646578076468617368582011111111111111111111111111111111111111111111111111"
            "11111111111111646461746143616263617a01");
}

// What our readers take: cbor2's encodings of the values in other shapes,
// read as the record we wrote.
TEST(TransferWireTest, ReadersTakeOtherKeyOrdersByteKeysTagsAndUnknownKeys) {
  // The first value reverses the keys and adds an unknown one with nested content, the second uses
  // byte strings as keys, and the third wraps the map in CBOR's self-describe tag, tags the index
  // and writes out the `z` of 0 that our encoder omits.
  const std::string script =
      "import sys, cbor2\n"
      "h = b'\\x11' * 32\n"
      "values = [\n"
      "  {'data': b'abc', 'hash': h, 'zz': [1, {'q': None}], 'index': 7, 'file': 2},\n"
      "  {b'file': 2, b'index': 7, b'hash': h, b'data': b'abc'},\n"
      "  cbor2.CBORTag(55799, {'file': 2, 'index': cbor2.CBORTag(1, 7), 'hash': h, 'data': b'abc', 'z': 0}),\n"
      "]\n"
      "for v in values: print(cbor2.dumps(v).hex())\n";
  const auto r = testing::run_process({testing::kSystemPython, "-c", script});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto data = bytes("abc");
  const FileChunk expected{2, 7, digest(0x11), ByteView(data), 0};
  std::size_t start = 0;
  int lines = 0;
  // `lines` advances with `start`, so the count after the loop shows that three lines were really
  // checked; empty output would otherwise pass.
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    // Needs a name, because the chunk's data points into it and is compared further down. A
    // temporary would be gone by then.
    const auto payload = from_hex(r.out.substr(start, end - start));
    auto chunk = codec::from_cbor<FileChunk>(payload);
    ASSERT_TRUE(chunk) << chunk.error().display();
    EXPECT_EQ(*chunk, expected) << lines;
    // The data is a view into the payload, not a copy.
    EXPECT_FALSE(chunk->data.owns());
    EXPECT_GE(chunk->data.bytes().data(), payload.data());
    EXPECT_LT(chunk->data.bytes().data(), payload.data() + payload.size());
  }
  EXPECT_EQ(lines, 3);
}

// Rows vary one message. 20 encodes -1, and 1b0000000100000000 is 4294967296, one more than a u32
// holds; it is refused and not cut down to its low 32 bits, which would name file 0. A repeated
// key is an error too, so neither of its values wins.
TEST(TransferWireTest, ReadingRules) {
  struct Case {
    std::string name;
    std::string hex;
    std::string error;  // empty: reads
  };
  // {"file": 1, "ok": true} in several spellings.
  const std::vector<Case> verified = {
      {"indefinite map", "bf6466696c6501626f6bf5ff", ""},
      {"trailing bytes ignored",
       "a26466696c6501626f6bf5"
       "ffff",
       ""},
      {"repeated key", "a36466696c6501626f6bf56466696c6502", "duplicate field `file`"},
      {"missing ok", "a16466696c6501", "missing field `ok`"},
      {"negative file", "a26466696c6520626f6bf5", "unexpected negative integer"},
      {"file too wide", "a26466696c651b0000000100000000626f6bf5", "invalid value: integer `4294967296`, expected u32"},
      {"array", "820102", "invalid type: sequence, expected map"},
  };
  for (const auto& c : verified) {
    auto v = codec::from_cbor<FileVerified>(from_hex(c.hex));
    if (c.error.empty()) {
      ASSERT_TRUE(v) << c.name << ": " << v.error().display();
      EXPECT_EQ(*v, (FileVerified{1, true})) << c.name;
    } else {
      ASSERT_FALSE(v) << c.name;
      EXPECT_EQ(v.error().display(), c.error) << c.name;
    }
  }
}

TEST(TransferWireTest, DefaultsAndOptionalFields) {
  // FileAccept with only resume and small_files: no lanes, no batches, no codecs.
  auto accept = codec::from_cbor<FileAccept>(codec::to_cbor(FileAccept{{4}, true, 0, false, {}}));
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->lanes, 0);
  EXPECT_FALSE(accept->batch);
  EXPECT_TRUE(accept->codecs.empty());
  EXPECT_FALSE(accepts_zstd(accept->codecs));
  // The hex is {"small_files": true}. Unlike lanes, batch and codecs, `resume` has no default, so
  // leaving it out is an error.
  auto no_resume = codec::from_cbor<FileAccept>(from_hex("a16b736d616c6c5f66696c6573f5"));
  ASSERT_FALSE(no_resume);
  EXPECT_EQ(no_resume.error().display(), "missing field `resume`");
  // TransferComplete: null and undefined mean no extra lanes.
  for (const auto* hex : {"f6", "f7", "a0"}) {
    // a0 is an empty map, so a missing `lanes` key also counts as none.
    auto done = codec::from_cbor<TransferComplete>(from_hex(hex));
    ASSERT_TRUE(done) << hex;
    EXPECT_EQ(done->extra_lanes(), 0) << hex;
  }
  // A hash of another length reads, and matches nothing.
  auto end = codec::from_cbor<FileEnd>(from_hex("a26466696c650164686173684101"));
  ASSERT_TRUE(end);
  // The hash here is the one-byte string 41 01. Decoding still succeeds, so a caller learns of the
  // wrong length only from well_formed or from matches() being false.
  EXPECT_FALSE(end->hash.well_formed);
  EXPECT_FALSE(end->hash.matches(crypto::Blake3Digest{}));
  EXPECT_TRUE(WireHash(digest(3)).matches(digest(3)));
  // Data sent in pieces is gathered.
  auto small = codec::from_cbor<FileSmall>(
      from_hex("a36466696c6501646861736858202222222222222222222222222222222222222222222222222222222222222222"
               "6464617461"
               "5f4161426263ff"));
  ASSERT_TRUE(small) << small.error().display();
  // The data came as two pieces, "a" (41 61) and "bc" (42 62 63), with a length byte between them,
  // so no single view could cover both. The payload was also a temporary: only gathered bytes can
  // still be read here.
  EXPECT_TRUE(small->data.owns());
  EXPECT_EQ(small->data, ByteView(bytes("abc")));
  const FileSmall copy = *small;  // a copy keeps bytes of its own
  EXPECT_EQ(copy.data, small->data);
  EXPECT_NE(copy.data.bytes().data(), small->data.bytes().data());
}

// A name counts only as a whole and in lower case. An unknown codec beside it does no harm, and an
// empty list accepts nothing.
TEST(TransferWireTest, CodecListMustNameZstdExactly) {
  EXPECT_TRUE(accepts_zstd(std::vector<std::string>{"lz4", "zstd"}));
  EXPECT_FALSE(accepts_zstd(std::vector<std::string>{"ZSTD", "zstd "}));
  EXPECT_FALSE(accepts_zstd(std::vector<std::string>{}));
}

TEST(TransferWireTest, OfferReadsBackAndFailsAsDecodeErrors) {
  const auto m = sample_manifest();
  auto back = read_transfer_manifest(codec::to_cbor(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  // 80 is an empty array. The error carries a "decode: " prefix that a plain from_cbor does not
  // add.
  auto not_map = read_transfer_manifest(from_hex("80"));
  ASSERT_FALSE(not_map);
  EXPECT_EQ(not_map.error().display(), "decode: invalid type: sequence, expected map");
  TransferManifest empty = m;
  // total_size stays 10 with no files left, and the offer still reads: decoding checks neither
  // that there are files nor that their sizes add up.
  empty.files.clear();
  EXPECT_TRUE(read_transfer_manifest(codec::to_cbor(empty)));
}

}  // namespace
}  // namespace vhb::transfer
