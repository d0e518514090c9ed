// Release signatures made by minisign itself, in both of its forms, and
// every way a package or its signature can be wrong.
#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "updater/minisign.hpp"

namespace vhb::updater {
namespace {

// Each test gets its own folder, package file and signer. The signer reads the file on disk while
// verify is given bytes in memory, so file_ and package_ must hold the same content.
class MinisignTest : public ::testing::Test {
 protected:
  MinisignTest() {
    package_ = std::string(100'000, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i * 7 + 3);
    testing::write_file(file_, package_);
  }
  // The installed version is fixed at 0.5.16, which makes the default offer newer by one patch
  // step.
  VerifyResult verify(const std::string& key, const std::string& signature, std::string_view package,
                      std::string_view offered = "0.5.17") {
    return verify_release(key, signature, codec::as_bytes(package), offered, "0.5.16");
  }
  // The signature file's text with one of its lines replaced.
  static std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
    // The signature is the base64 of a whole text file, so it is decoded, cut into lines and
    // encoded again.
    auto text = codec::base64_decode(signature);
    std::string s(text->begin(), text->end());
    std::vector<std::string> lines;
    // The <= lets a final newline yield a last empty line: "a\nb\n" splits into "a", "b" and "",
    // and joining them puts the newline back.
    for (std::size_t at = 0; at <= s.size();) {
      auto end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      lines.push_back(s.substr(at, end - at));
      at = end + 1;
    }
    lines[index] = line;
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return test::base64_of(out);
  }

  // Must stay above file_, whose initializer uses it: members are built in the order of their
  // declaration.
  testing::TempDir dir_;
  std::filesystem::path file_ = dir_ / "package";
  std::string package_;
  test::ReleaseSigner signer_;
};

TEST_F(MinisignTest, BothFormsVerify) {
  EXPECT_EQ(signer_.key().size(), 152U);
  for (bool legacy : {false, true}) {
    const std::string signature = signer_.sign(file_, "timestamp:1766000000\tfile:package version:0.5.17", legacy);
    auto read = read_minisign_signature(signature);
    ASSERT_TRUE(read);
    // The legacy form signs the package's bytes directly, the other one signs their hash.
    EXPECT_EQ(read->prehashed, !legacy);
    auto verified = verify(signer_.key(), signature, package_);
    EXPECT_TRUE(verified) << (legacy ? "Ed: " : "ED: ") << verified.error();
  }
}

// The exact error text matters: it shows that the intended check refused the input and not another
// one.
TEST_F(MinisignTest, EveryFaultIsRefused) {
  const std::string key = signer_.key();
  const std::string good = signer_.sign(file_, "version:0.5.17");
  test::ReleaseSigner other;
  std::string flipped = package_;
  flipped[50'000] ^= 0x01;
  struct Case {
    const char* what;
    std::string key, signature, package, offered;
    std::string error;
  };
  // The altered comment and the offer both name 0.5.99, so comparing versions would pass and the
  // refusal has to come from the comment's own signature. In "version: 0.5.17" the value ends at
  // the space and is empty. The old package is correctly signed and offered as 0.5.16, and fails
  // only for not being above the installed version.
  const Case cases[] = {
      {"a flipped byte", key, good, flipped, "0.5.17", "the package signature does not verify"},
      {"a flipped byte, Ed", key, signer_.sign(file_, "version:0.5.17", true), flipped, "0.5.17",
       "the package signature does not verify"},
      {"another key", other.key(), good, package_, "0.5.17", "the package is signed with another key"},
      {"signed by another key", key, other.sign(file_, "version:0.5.17"), package_, "0.5.17",
       "the package is signed with another key"},
      {"no version", key, signer_.sign(file_, "timestamp:1 file:package"), package_, "0.5.17",
       "the package signature names no version"},
      {"an empty version", key, signer_.sign(file_, "version: 0.5.17"), package_, "0.5.17",
       "the package signature names no version"},
      {"another version", key, signer_.sign(file_, "version:0.5.18"), package_, "0.5.17",
       "the package is signed as version 0.5.18, not 0.5.17"},
      {"an old signed package offered as new", key, signer_.sign(file_, "version:0.5.16"), package_, "0.5.16",
       "the signed version 0.5.16 is not newer than 0.5.16"},
      {"an altered trusted comment", key, with_line(good, 2, "trusted comment: version:0.5.99"), package_, "0.5.99",
       "the signature's trusted comment does not verify"},
      {"a field only inside a word", key, signer_.sign(file_, "subversion:0.5.17"), package_, "0.5.17",
       "the package signature names no version"},
      {"not a signature", key, test::base64_of("hello"), package_, "0.5.17",
       "the package signature is not a minisign signature"},
      {"not base64", key, "%%%", package_, "0.5.17", "the package signature is not a minisign signature"},
      {"not a key", test::base64_of("untrusted comment: x\nRWQ=\n"), good, package_, "0.5.17",
       "the update key is not a minisign public key"},
  };
  for (const auto& c : cases) {
    auto verified = verify(c.key, c.signature, c.package, c.offered);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.error) << c.what;
  }
}

// A field counts at the start of the comment or after a space or tab, and its value runs to the
// next blank or the end. In "xversion:1 version:2" the match inside the first word is passed over
// and the search goes on to find 2.
TEST(TrustedCommentField, Positions) {
  EXPECT_EQ(trusted_comment_field("version:1.2.3", "version:"), "1.2.3");
  EXPECT_EQ(trusted_comment_field("timestamp:5 version:1.2.3 file:x", "version:"), "1.2.3");
  EXPECT_EQ(trusted_comment_field("a\tversion:1.2.3", "version:"), "1.2.3");
  EXPECT_EQ(trusted_comment_field("xversion:1 version:2", "version:"), "2");
  EXPECT_EQ(trusted_comment_field("xversion:1", "version:"), std::nullopt);
}

}  // namespace
}  // namespace vhb::updater
