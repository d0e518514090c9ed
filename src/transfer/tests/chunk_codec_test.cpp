/*
 * Checks the chunk codec from both sides: decoding, which must give exactly the length asked for,
 * and ChunkCompressor, whose answer for a chunk depends on what earlier calls left in it. That
 * state (the file last seen to start with a known signature, the misses, the measured rates) makes
 * the order of encode_chunk calls part of each test, so a test takes a fresh compressor for each
 * history it needs. Inputs are repeating text, which compresses well, and seeded noise, which does
 * not. The first test also runs the zstd command-line tool.
 */
#include "transfer/chunk_codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/hex.hpp"
#include "testing/process.hpp"

namespace vhb::transfer {
namespace {

// Repeats a 62-byte line and cuts it at exactly `n` bytes, so that the tests can sit right on a
// size limit, such as 511 against 512.
std::vector<std::uint8_t> text_bytes(std::size_t n) {
  const std::string line = "the quick brown fox jumps over the lazy dog, again and again; ";
  std::vector<std::uint8_t> out;
  out.reserve(n);
  for (std::size_t i = 0; out.size() < n; ++i) out.push_back(static_cast<std::uint8_t>(line[i % line.size()]));
  return out;
}

// The fixed seed gives the same bytes on each run, so that results which depend on how well they
// compress do not vary.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Overwrites the first bytes and keeps the length. `data` must be at least as long as `prefix`,
// since the copy does not check.
std::vector<std::uint8_t> with_prefix(std::string_view prefix, std::vector<std::uint8_t> data) {
  std::copy(prefix.begin(), prefix.end(), data.begin());
  return data;
}

std::string as_string(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

TEST(ChunkCodecTest, OurFramesReadByTheZstdToolAndItsReadByUs) {
  const auto text = text_bytes(300'000);
  ChunkCompressor c(true);
  ASSERT_TRUE(c.can_compress());
  const auto ours = c.encode_chunk(0, 0, text);
  ASSERT_TRUE(ours.compressed);
  EXPECT_LT(ours.bytes.size(), text.size() / 10);
  const auto unpacked = testing::run_process({"zstd", "-d", "-c", "-q"}, as_string(ours.bytes));
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  EXPECT_EQ(unpacked.out, as_string(text));

  const auto theirs = testing::run_process({"zstd", "-1", "-c", "-q"}, as_string(text));
  ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
  const auto frame = testing::bytes_of(theirs.out);
  const auto decoded = decode_chunk(kCodecZstd, frame, text.size());
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == ByteView(text));
  // One byte more or less than the frame holds gives nothing.
  EXPECT_FALSE(decode_chunk(kCodecZstd, frame, text.size() - 1));
  EXPECT_FALSE(decode_chunk(kCodecZstd, frame, text.size() + 1));
}

TEST(ChunkCodecTest, DecoderRefusals) {
  const auto data = text_bytes(100);
  const auto raw = decode_chunk(kCodecRaw, data, 100);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->owns());  // the payload itself
  // The same address shows that raw decoding copies nothing, so the payload must outlive the
  // result.
  EXPECT_EQ(raw->bytes().data(), data.data());
  EXPECT_FALSE(decode_chunk(kCodecRaw, data, 101));
  EXPECT_FALSE(decode_chunk(kCodecRaw, std::span(data).first(99), 100));
  EXPECT_FALSE(decode_chunk(2, data, 100));
  EXPECT_FALSE(decode_chunk(kCodecZstd, data, 100));  // not a frame
  EXPECT_FALSE(decode_chunk(kCodecZstd, data, kMaxDecodedSize + 1));
  // An empty payload is a valid chunk of length 0, distinct from a refusal.
  EXPECT_TRUE(decode_chunk(kCodecRaw, {}, 0));
}

TEST(ChunkCodecTest, EntropyWindows) {
  EXPECT_EQ(entropy_estimate({}), 0.0);
  EXPECT_EQ(entropy_estimate(std::vector<std::uint8_t>(100, 'a')), 0.0);
  std::vector<std::uint8_t> two(1000);
  for (std::size_t i = 0; i < two.size(); ++i) two[i] = static_cast<std::uint8_t>(i % 2);
  // Two values, each half of the bytes: 2 * 0.5 * log2(2) = 1 bit per byte.
  EXPECT_DOUBLE_EQ(entropy_estimate(two), 1.0);
  std::vector<std::uint8_t> all(256 * 64);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_DOUBLE_EQ(entropy_estimate(all), 8.0);  // 16,384 bytes: all counted
  // 16,385 bytes: windows at 0, 4,096, 8,192 and 12,288; the last byte is not looked at.
  auto plus_one = std::vector<std::uint8_t>(16'385, 'a');
  plus_one.back() = 'b';
  EXPECT_EQ(entropy_estimate(plus_one), 0.0);
  // A finite sample of noise is never perfectly even, so the estimate stays a little under 8.
  EXPECT_GT(entropy_estimate(random_bytes(1 << 20)), 7.9);
}

TEST(ChunkCodecTest, Signatures) {
  // Prefixes with a zero byte give their length, as a plain literal would end at the first zero.
  // Literals are split after \x18 and \xFD because the next character, 'f' or '7', would be read
  // as part of the hex escape. The RIFF cases show that the type at offset 8 decides, not the
  // "RIFF" in front.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       true},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
      {std::string("RIFF\x10\0\0\0AVI LIST", 16), true},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false},
      {"\xFF\xD8\xFF\xE0", true},
      {"\x89PNG\r\n\x1A\n", true},
      {"GIF89a", true},
      {"PK\x03\x04", true},
      {"\x1F\x8B\x08", true},
      {"BZh9", true},
      {std::string("\xFD"
                   "7zXZ\0",
                   6),
       true},
      {"\x28\xB5\x2F\xFD", true},
      {"Rar!\x1A\x07\x01", true},
      {"OggS", true},
      {"wOF2", true},
      {"\xFF\xF1", true},
      {"\xFF\xF9", true},
      {"\xFF\xF2", false},
      {std::string("\0\0\0\x0CJXL \r\n\x87\n", 12), true},
      {"plain text", false},
  };
  for (const auto& [prefix, expected] : cases) {
    EXPECT_EQ(starts_with_compressed_signature(with_prefix(prefix, text_bytes(512))), expected)
        << testing::to_hex(testing::bytes_of(prefix));
  }
}

TEST(ChunkCodecTest, SmallChunksAndNoCodecStayRaw) {
  ChunkCompressor on(true);
  // 512 bytes is the least a chunk needs to be tried; the same text one byte shorter goes raw.
  EXPECT_FALSE(on.encode_chunk(0, 0, text_bytes(511)).compressed);
  EXPECT_TRUE(on.encode_chunk(1, 0, text_bytes(512)).compressed);
  ChunkCompressor off(false);
  EXPECT_FALSE(off.can_compress());
  const auto text = text_bytes(4096);
  const auto got = off.encode_chunk(0, 0, text);
  EXPECT_FALSE(got.compressed);
  // A raw result points at the caller's bytes, which must therefore outlive it.
  EXPECT_EQ(got.bytes.data(), text.data());
  EXPECT_FALSE(off.try_compress(text).compressed);
}

TEST(ChunkCodecTest, CompressedFormatsAreSkippedForTheLaneThatSawTheirStart) {
  ChunkCompressor c(true);
  // All but the first four bytes are text that would compress, so only the signature can explain a
  // raw result.
  const auto jpeg = with_prefix("\xFF\xD8\xFF\xE0", text_bytes(8192));
  const auto text = text_bytes(8192);
  EXPECT_FALSE(c.encode_chunk(4, 0, jpeg).compressed);
  EXPECT_FALSE(c.encode_chunk(4, 1, text).compressed);  // still file 4: skipped
  EXPECT_TRUE(c.encode_chunk(5, 3, text).compressed);   // another file
  // Back to file 4 at a later chunk: the signature is not known, text compresses.
  EXPECT_TRUE(c.encode_chunk(4, 2, text).compressed);
  ChunkCompressor late(true);
  EXPECT_TRUE(late.encode_chunk(4, 5, jpeg).compressed);  // started at chunk 5: no signature test
}

TEST(ChunkCodecTest, AfterTwoMissesOnlyEverySixteenthChunkIsTried) {
  ChunkCompressor c(true);
  const auto noise = random_bytes(4096);
  EXPECT_FALSE(c.encode_chunk(0, 0, noise).compressed);
  EXPECT_FALSE(c.encode_chunk(0, 1, noise).compressed);
  EXPECT_EQ(c.misses(), 2U);
  const auto text = text_bytes(4096);
  std::vector<std::uint64_t> tried;
  // The two noise chunks count too: i = 2 to 14 are the 3rd to 15th chunks and go raw although
  // they are text, and i = 15 is the 16th, which is tried. The loop ends there, because that
  // success clears the misses.
  for (std::uint64_t i = 2; i < 40; ++i) {
    if (c.encode_chunk(0, i, text).compressed) tried.push_back(i + 1);  // chunks seen so far
    if (!tried.empty()) break;
  }
  EXPECT_EQ(tried, std::vector<std::uint64_t>{16});
  EXPECT_EQ(c.misses(), 0U);
}

TEST(ChunkCodecTest, ASlowCompressorAgainstAFastNetworkSendsRaw) {
  ChunkCompressor c(true);
  const auto text = text_bytes(4096);
  // The rate test compares two measured speeds, so one chunk must be compressed before a network
  // rate can turn compression off.
  ASSERT_TRUE(c.encode_chunk(0, 0, text).compressed);  // measures the compressor
  ASSERT_TRUE(c.compress_rate());
  c.add_network_rate(1e18);
  EXPECT_FALSE(c.encode_chunk(0, 1, text).compressed);
  EXPECT_EQ(c.misses(), 0U);  // the rate test is no miss
  // By count these are the 3rd to 15th chunks. The 16th is compressed all the same, which gives
  // the compressor's rate a new sample.
  for (std::uint64_t i = 2; i < 15; ++i) EXPECT_FALSE(c.encode_chunk(0, i, text).compressed);
  EXPECT_TRUE(c.encode_chunk(0, 15, text).compressed);  // the 16th keeps sampling
}

TEST(ChunkCodecTest, BatchesAndTheKeptRatio) {
  ChunkCompressor c(true);
  // A batch needs 4,096 bytes to be tried, eight times the 512 of a single chunk.
  EXPECT_FALSE(c.encode_batch(text_bytes(4095)).compressed);
  EXPECT_TRUE(c.encode_batch(text_bytes(4096)).compressed);
  EXPECT_FALSE(c.encode_batch(random_bytes(8192)).compressed);
  // The noise batch, sent raw, has not pulled the ratio up to 1.
  EXPECT_LT(c.ratio(), 0.5);
  // The border lies between saving 8 bytes in 100, which pays, and saving 7, which does not.
  EXPECT_TRUE(compression_pays(92, 100));
  EXPECT_FALSE(compression_pays(93, 100));
}

// No key, length or chunk index goes into the hash, so any BLAKE3 tool gives the same value for
// the same bytes.
TEST(ChunkCodecTest, HashIsPlainBlake3OfTheRawBytes) {
  // The BLAKE3 of "abc".
  EXPECT_EQ(testing::to_hex(chunk_hash(testing::bytes_of("abc"))),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

}  // namespace
}  // namespace vhb::transfer
