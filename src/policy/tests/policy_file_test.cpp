/*
 * Checks where the machine policy is looked for and how reading it ends: an absent file gives the
 * empty policy, a good one is parsed, and a bad one gives an error whose exact text and kind are
 * fixed here. Files are written into a temporary directory, so the real machine policy is not
 * touched.
 */
#include "policy/policy_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.hpp"

namespace vhb::policy {
namespace {

// The variable is cleared before the first lookup, as the surrounding environment may have set it,
// and again at the end so that later tests in this process do not inherit it.
TEST(PolicyFile, MachinePath) {
  EXPECT_EQ(machine_policy_path(), std::filesystem::path("/etc/vantlerhub/policy.json"));
  ::unsetenv(kPolicyFileVariable);
  EXPECT_EQ(machine_policy_file(), machine_policy_path());
  ::setenv(kPolicyFileVariable, "/tmp/elsewhere.json", 1);
  EXPECT_EQ(machine_policy_file(), std::filesystem::path("/tmp/elsewhere.json"));
  ::unsetenv(kPolicyFileVariable);
}

TEST(PolicyFile, MissingFileIsTheEmptyPolicy) {
  testing::TempDir dir;
  auto p = read_policy_file(dir / "none.json");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Policy{});
}

TEST(PolicyFile, Contents) {
  testing::TempDir dir;
  const auto path = dir / "policy.json";
  const std::string shown = path.string();
  struct Case {
    std::string content;
    std::optional<std::string> error;  // none: read normally
  };
  // An empty file is an error, unlike a missing one. White space after the value is fine, a second
  // value is not: in "{} {}" it starts at column 4. For the unknown capability, column 35 is the
  // closing quote of "webcam", where the string has been read in full.
  const Case cases[] = {
      {"{}", std::nullopt},
      {"{\"clipboard_block\": [\"email\", \"card\"]}\n  \r\n\t", std::nullopt},
      {"", shown + ": syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
                   "at line 1 column 0"},
      {"\xEF\xBB\xBF{}", shown + ": expected value at line 1 column 1"},
      {"{} {}", shown + ": trailing characters at line 1 column 4"},
      {"{\"disabled_capabilities\": [\"webcam\"]}",
       shown + ": unknown variant `webcam`, expected one of `file_transfer`, `clipboard`, `url`, `continue`, "
               "`my_drop`, `print`, `notification`, `remote_input`, `camera`, `file_browser`, `cert_move`, "
               "`photo_backup`, `find_device`, `folder_sync`, `search`, `snippets`, `lock_screen` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    testing::write_file(path, c.content);
    auto p = read_policy_file(path);
    if (!c.error) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(p) << c.content << ": " << p.error().display();
    } else {
      ASSERT_FALSE(p) << c.content;
      EXPECT_EQ(p.error().display(), *c.error);
      EXPECT_EQ(p.error().kind(), PolicyError::Kind::parse);
    }
  }
}

TEST(PolicyFile, BadClipboardPatternIsNamedWithoutThePath) {
  testing::TempDir dir;
  const auto path = dir / "policy.json";
  testing::write_file(path, R"({"clipboard_block": ["email", "re:(unclosed"]})");
  auto p = read_policy_file(path);
  ASSERT_FALSE(p);
  const std::string prefix = "invalid clipboard pattern re:(unclosed: ";
  // Only the prefix is compared, because the expression engine's own message follows it.
  EXPECT_EQ(p.error().display().substr(0, prefix.size()), prefix);
  EXPECT_EQ(p.error().display().find(path.string()), std::string::npos);
}

TEST(PolicyFile, UnreadableFileGivesThePathAndTheSystemError) {
  testing::TempDir dir;
  auto p = read_policy_file(dir.path());  // a directory: exists, cannot be read as a file
  ASSERT_FALSE(p);
  // The system's text for EISDIR; the kind is read, not parse, because no content was obtained.
  EXPECT_EQ(p.error().display(), dir.path().string() + ": Is a directory");
  EXPECT_EQ(p.error().kind(), PolicyError::Kind::read);
}

}  // namespace
}  // namespace vhb::policy
