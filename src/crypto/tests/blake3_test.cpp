/*
 * Checks the BLAKE3 wrapper against a JSON file of test vectors in each of its three modes, then
 * checks parts of its interface against each other. The vectors are parsed once, on first use, and
 * shared by the tests that need a key, a context or expected bytes. Small helpers turn a mode into
 * a hasher, an expected output or a one-shot call, so each parameterised test body serves all
 * modes. The plain tests at the end cover finalising in mid-stream, copying, text input,
 * unterminated contexts and long outputs.
 */
#include "crypto/blake3.hpp"
#include "testing/paths.hpp"
#include "testing/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace vhb::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// All three outputs belong to the same input, which is stored only as a length and rebuilt by
// vector_input. Each is an extended output whose first blake3_digest_size bytes are the default
// digest.
struct VectorCase {
  std::size_t input_len = 0;
  Bytes hash;
  Bytes keyed_hash;
  Bytes derive_key;
};

struct OfficialVectors {
  std::array<std::uint8_t, blake3_key_size> key{};
  std::string context;
  std::vector<VectorCase> cases;
};

// A file that cannot be opened records a failure and gives an empty set. Loops over the cases then
// do nothing, and it is the count in FileHasAllCases that fails. Malformed JSON or a missing field
// throws instead.
OfficialVectors load_official_vectors() {
  const std::string path = (testing::testdata_dir() / "blake3-test-vectors.json").string();
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  const auto json = nlohmann::json::parse(in);
  OfficialVectors vectors;
  const auto key = json.at("key").get<std::string>();
  EXPECT_EQ(key.size(), blake3_key_size);
  // The key's characters are used as raw bytes, not decoded from hex. The min keeps a key of the
  // wrong length, already reported above, from running past the array.
  std::copy_n(key.begin(), std::min(key.size(), vectors.key.size()), vectors.key.begin());
  vectors.context = json.at("context_string").get<std::string>();
  for (const auto& item : json.at("cases")) {
    vectors.cases.push_back(VectorCase{
        .input_len = item.at("input_len").get<std::size_t>(),
        .hash = testing::from_hex(item.at("hash").get<std::string>()),
        .keyed_hash = testing::from_hex(item.at("keyed_hash").get<std::string>()),
        .derive_key = testing::from_hex(item.at("derive_key").get<std::string>()),
    });
  }
  return vectors;
}

const OfficialVectors& official_vectors() {
  // Initialised once and kept until the program ends, so tests may hold references into its cases.
  static const OfficialVectors vectors = load_official_vectors();
  return vectors;
}

// The vectors' input: the bytes 0, 1, ..., 250 repeated.
Bytes vector_input(std::size_t length) {
  Bytes input(length);
  for (std::size_t i = 0; i < length; ++i) {
    // 251 shares no factor with 1024, so neighbouring chunks differ: the second chunk starts with
    // 1024 % 251 = 20, not 0. Swapped or repeated chunks therefore change the digest.
    input[i] = static_cast<std::uint8_t>(i % 251);
  }
  return input;
}

enum class Mode { hash, keyed_hash, derive_key };

// Test name suffixes must be alphanumeric and unique within the suite.
std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
  switch (info.param) {
    case Mode::hash: return "Hash";
    case Mode::keyed_hash: return "KeyedHash";
    case Mode::derive_key: return "DeriveKey";
  }
  return "Unknown";
}

// Returns a new hasher with nothing absorbed, so each caller starts from a clean state in the
// chosen mode.
Blake3 hasher_for(Mode mode) {
  const auto& vectors = official_vectors();
  switch (mode) {
    case Mode::hash: return Blake3{};
    case Mode::keyed_hash: return Blake3::keyed(vectors.key);
    case Mode::derive_key: return Blake3::derive_key(vectors.context);
  }
  return Blake3{};
}

// The result refers into c and is valid only as long as c is.
const Bytes& expected_for(Mode mode, const VectorCase& c) {
  switch (mode) {
    case Mode::hash: return c.hash;
    case Mode::keyed_hash: return c.keyed_hash;
    case Mode::derive_key: return c.derive_key;
  }
  return c.hash;
}

// This overload covers the calls that return a fixed-size digest; the one below covers those that
// fill a caller's buffer.
Blake3Digest one_shot(Mode mode, std::span<const std::uint8_t> input) {
  const auto& vectors = official_vectors();
  switch (mode) {
    case Mode::hash: return blake3_hash(input);
    case Mode::keyed_hash: return blake3_keyed_hash(vectors.key, input);
    case Mode::derive_key: return blake3_derive_key(vectors.context, input);
  }
  return {};
}

// The size of out decides how many bytes are produced. The called functions return void, so each
// return simply leaves the switch.
void one_shot(Mode mode, std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  const auto& vectors = official_vectors();
  switch (mode) {
    case Mode::hash: return blake3_hash(input, out);
    case Mode::keyed_hash: return blake3_keyed_hash(vectors.key, input, out);
    case Mode::derive_key: return blake3_derive_key(vectors.context, input, out);
  }
}

// n must not exceed bytes.size(), or the end iterator would lie outside the vector.
Bytes prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

class Blake3Vectors : public ::testing::TestWithParam<Mode> {};

TEST_P(Blake3Vectors, FileHasAllCases) {
  EXPECT_EQ(official_vectors().cases.size(), 35u);
  for (const auto& c : official_vectors().cases) {
    // Strictly greater, so the extended tests really reach beyond the default digest.
    EXPECT_GT(expected_for(GetParam(), c).size(), blake3_digest_size);
  }
}

TEST_P(Blake3Vectors, ExtendedOutputMatches) {
  for (const auto& c : official_vectors().cases) {
    SCOPED_TRACE(::testing::Message() << "input_len " << c.input_len);
    const Bytes& expected = expected_for(GetParam(), c);
    const Bytes input = vector_input(c.input_len);
    Bytes out(expected.size());
    // The hasher is a temporary that lives to the end of this statement, so update and finalize
    // can be chained on it.
    hasher_for(GetParam()).update(input).finalize(out);
    EXPECT_EQ(out, expected);
  }
}

TEST_P(Blake3Vectors, DefaultOutputIsPrefixOfExtended) {
  for (const auto& c : official_vectors().cases) {
    SCOPED_TRACE(::testing::Message() << "input_len " << c.input_len);
    const Bytes expected = prefix(expected_for(GetParam(), c), blake3_digest_size);
    const Bytes input = vector_input(c.input_len);
    const Blake3Digest digest = hasher_for(GetParam()).update(input).finalize();
    EXPECT_EQ(Bytes(digest.begin(), digest.end()), expected);
  }
}

TEST_P(Blake3Vectors, OneShotHelpersMatch) {
  for (const auto& c : official_vectors().cases) {
    SCOPED_TRACE(::testing::Message() << "input_len " << c.input_len);
    const Bytes& expected = expected_for(GetParam(), c);
    const Bytes input = vector_input(c.input_len);
    const Blake3Digest digest = one_shot(GetParam(), input);
    EXPECT_EQ(Bytes(digest.begin(), digest.end()), prefix(expected, blake3_digest_size));
    Bytes extended(expected.size());
    one_shot(GetParam(), input, extended);
    EXPECT_EQ(extended, expected);
  }
}

TEST_P(Blake3Vectors, SeekReadsSliceOfExtendedOutput) {
  for (const auto& c : official_vectors().cases) {
    SCOPED_TRACE(::testing::Message() << "input_len " << c.input_len);
    const Bytes& expected = expected_for(GetParam(), c);
    Blake3 hasher = hasher_for(GetParam());
    hasher.update(vector_input(c.input_len));
    // Offsets lie around 32, the digest size, and 64, the output block size. Expected outputs must
    // hold at least 130 bytes, or the unsigned subtraction below would wrap. One hasher serves all
    // offsets, so finalize_seek must leave its state unchanged.
    for (const std::size_t offset : {0, 1, 31, 32, 63, 64, 65, 100, 130}) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset);
      Bytes out(expected.size() - offset);
      hasher.finalize_seek(offset, out);
      EXPECT_EQ(out, Bytes(expected.begin() + static_cast<std::ptrdiff_t>(offset), expected.end()));
    }
  }
}

TEST_P(Blake3Vectors, StreamingInOddChunksEqualsOneShot) {
  for (const std::size_t chunk : {1, 3, 7, 63, 65, 1000, 1023, 1025, 4097}) {
    for (const auto& c : official_vectors().cases) {
      SCOPED_TRACE(::testing::Message() << "chunk " << chunk << ", input_len " << c.input_len);
      const Bytes& expected = expected_for(GetParam(), c);
      const Bytes input = vector_input(c.input_len);
      Blake3 hasher = hasher_for(GetParam());
      // A 1025-byte input with chunk 1000 arrives as 1000 and 25 bytes. For an empty input the
      // loop never runs, and finalize must work without an update.
      for (std::size_t at = 0; at < input.size(); at += chunk) {
        hasher.update(std::span(input).subspan(at, std::min(chunk, input.size() - at)));
      }
      Bytes out(expected.size());
      hasher.finalize(out);
      EXPECT_EQ(out, expected);
    }
  }
}

TEST_P(Blake3Vectors, ResetKeepsModeAndForgetsInput) {
  const auto& empty_case = official_vectors().cases.front();
  // The test compares with the digest of no input, so it depends on the file listing the empty
  // case first.
  ASSERT_EQ(empty_case.input_len, 0u);
  Blake3 hasher = hasher_for(GetParam());
  // 5000 bytes fill four 1024-byte chunks and part of a fifth, so reset has tree state to discard
  // as well as a partial chunk. The key or context must survive it.
  hasher.update(vector_input(5000));
  hasher.reset();
  const Blake3Digest digest = hasher.finalize();
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), prefix(expected_for(GetParam(), empty_case), blake3_digest_size));
}

INSTANTIATE_TEST_SUITE_P(AllModes, Blake3Vectors, ::testing::Values(Mode::hash, Mode::keyed_hash, Mode::derive_key),
                         mode_name);

TEST(Blake3, FinalizeLeavesStateOpenForMoreInput) {
  const Bytes input = vector_input(3000);
  Blake3 hasher;
  // 1200 bytes end 176 bytes into the second chunk, so finalize has to work on an unfinished chunk
  // and leave it open for the rest.
  hasher.update(std::span(input).first(1200));
  (void)hasher.finalize();
  hasher.update(std::span(input).subspan(1200));
  EXPECT_EQ(hasher.finalize(), blake3_hash(input));
}

TEST(Blake3, CopyForksTheState) {
  const Bytes input = vector_input(2500);
  Blake3 original = Blake3::keyed(official_vectors().key);
  original.update(std::span(input).first(1500));
  Blake3 fork = original;
  fork.update(std::span(input).subspan(1500));
  EXPECT_EQ(fork.finalize(), blake3_keyed_hash(official_vectors().key, input));
  // Checked after the fork has absorbed more input and been finalised, so any state shared between
  // the two would show here.
  EXPECT_EQ(original.finalize(), blake3_keyed_hash(official_vectors().key, std::span(input).first(1500)));

  Blake3 assigned;
  // The target was built in plain hash mode, so assignment must bring over the key and mode as
  // well as the absorbed input.
  assigned = fork;
  EXPECT_EQ(assigned.finalize(), fork.finalize());
}

TEST(Blake3, StringViewInputEqualsBytes) {
  const std::string text = "vantler hub blake3 wrapper";
  const std::span bytes{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  EXPECT_EQ(blake3_hash(std::string_view{text}), blake3_hash(bytes));
  EXPECT_EQ(Blake3{}.update(std::string_view{text}).finalize(), blake3_hash(bytes));
}

TEST(Blake3, DeriveKeyContextNeedNotBeNulTerminated) {
  const std::string padded = official_vectors().context + "-and-more";
  // The view stops inside the longer string and the next character is "-", not a terminator. Code
  // that read up to a NUL would use a longer context and derive another key.
  const std::string_view context = std::string_view{padded}.substr(0, official_vectors().context.size());
  const auto& c = official_vectors().cases.at(5);
  const Blake3Digest digest = blake3_derive_key(context, vector_input(c.input_len));
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), prefix(c.derive_key, blake3_digest_size));
}

TEST(Blake3, LongOutputSeekMatchesSliceOfFullOutput) {
  const Bytes input = vector_input(10000);
  Blake3 hasher;
  hasher.update(input);
  Bytes full(8192);
  hasher.finalize(full);
  // Offset 64 starts on an output block boundary, 1000 starts 40 bytes into a block, and 4095 is
  // the last byte of one. Each slice runs on to byte 8192.
  for (const std::size_t offset : {0, 64, 1000, 4095, 8000}) {
    SCOPED_TRACE(::testing::Message() << "offset " << offset);
    Bytes slice(full.size() - offset);
    hasher.finalize_seek(offset, slice);
    EXPECT_EQ(slice, Bytes(full.begin() + static_cast<std::ptrdiff_t>(offset), full.end()));
  }
  Bytes empty;
  hasher.finalize(empty);  // a zero-length output is allowed
}

}  // namespace
}  // namespace vhb::crypto
