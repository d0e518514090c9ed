// Checks our BLAKE3 against the independent b3sum tool on random inputs.
#include "crypto/blake3.hpp"
#include "crypto/random.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/hex.hpp"

namespace vhb::crypto {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* b3sum_path = "/usr/bin/b3sum";
constexpr std::string_view derive_key_context = "vantler hub 2024-05-01 crypto tests b3sum context";

// Views the bytes as text without copying, so the result is valid only while the bytes it came
// from live.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Lengths around the chunk (1024 B) and block (64 B) boundaries and the SIMD
// batch sizes, plus a few large ones that build deep trees.
const std::vector<std::size_t> input_lengths = {
    0,
    1,
    63,
    64,
    65,
    1023,
    1024,
    1025,
    2047,
    2048,
    2049,
    3073,
    4096,
    8193,
    16 * 1024 - 1,
    31 * 1024 + 7,
    64 * 1024 + 1,
    100'000,
    (1u << 20) + 3,
    3 * (1u << 20) - 17,
};

enum class B3sumMode { hash, keyed_hash, derive_key };

// The output length goes both to the tool's --length option and to our buffer, so the two sides
// cannot drift apart. The name becomes the test's suffix and must be unique and alphanumeric.
struct ModeCase {
  B3sumMode mode;
  std::size_t output_length;
  const char* name;
};

class Blake3AgainstB3sum : public ::testing::TestWithParam<ModeCase> {};

// A missing tool is a failure and not a skip, so the comparison cannot drop out unnoticed.
TEST(Blake3B3sum, ToolIsInstalled) {
  ASSERT_TRUE(fs::exists(b3sum_path)) << b3sum_path << " is missing; run scripts/setup";
}

TEST_P(Blake3AgainstB3sum, RandomInputsOfManyLengths) {
  ASSERT_TRUE(fs::exists(b3sum_path)) << b3sum_path << " is missing; run scripts/setup";
  const ModeCase param = GetParam();
  const vhb::testing::TempDir dir;
  // Drawn in every mode but used only by keyed_hash; all input lengths of one test share it.
  const auto key = random_array<blake3_key_size>();

  for (const std::size_t length : input_lengths) {
    SCOPED_TRACE(::testing::Message() << "input length " << length);
    Bytes input(length);
    random_bytes(input);
    const fs::path file = dir.path() / ("input-" + std::to_string(length));
    vhb::testing::write_file(file, as_chars(input));

    std::vector<std::string> argv{b3sum_path, "--no-names", "--length", std::to_string(param.output_length)};
    // Stays empty outside keyed mode, so the tool then gets an empty standard input.
    std::span<const std::uint8_t> tool_stdin;
    Bytes ours(param.output_length);
    switch (param.mode) {
      case B3sumMode::hash: blake3_hash(input, ours); break;
      case B3sumMode::keyed_hash:
        argv.emplace_back("--keyed");
        // With --keyed, b3sum reads the raw 32-byte key from standard input. That is why the data
        // to hash goes through a file.
        tool_stdin = key;
        blake3_keyed_hash(key, input, ours);
        break;
      case B3sumMode::derive_key:
        argv.emplace_back("--derive-key");
        argv.emplace_back(derive_key_context);
        blake3_derive_key(derive_key_context, input, ours);
        break;
    }
    // The file name comes last, after the options the switch has added.
    argv.push_back(file.string());

    const vhb::testing::ProcessResult tool = vhb::testing::run_process(argv, std::string(as_chars(tool_stdin)));
    ASSERT_EQ(tool.exit_code, 0) << "b3sum failed: " << tool.err;
    // With --no-names the tool prints only the hex digits and a newline, so a 32-byte output is 64
    // characters plus one.
    EXPECT_EQ(tool.out, testing::to_hex(ours) + "\n");
  }
}

// Each mode runs at the default 32 bytes and at a length that ends inside a later 64-byte output
// block: 77 is one block and 13 bytes, 200 is three and 8, 1025 is sixteen and 1.
INSTANTIATE_TEST_SUITE_P(Modes, Blake3AgainstB3sum,
                         ::testing::Values(ModeCase{B3sumMode::hash, 32, "Hash"},
                                           ModeCase{B3sumMode::hash, 200, "HashExtended"},
                                           ModeCase{B3sumMode::keyed_hash, 32, "KeyedHash"},
                                           ModeCase{B3sumMode::keyed_hash, 77, "KeyedHashExtended"},
                                           ModeCase{B3sumMode::derive_key, 32, "DeriveKey"},
                                           ModeCase{B3sumMode::derive_key, 1025, "DeriveKeyExtended"}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vhb::crypto
