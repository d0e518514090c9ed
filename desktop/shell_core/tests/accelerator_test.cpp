/*
 * Checks check_shortcut from both sides: a table of hand-written shortcuts with their exact
 * outcome, and a key table read from the test data. The first test flattens each result to one
 * string, so that accepted and refused texts share a table. The second sends both spellings of a
 * key through the same parser and expects one key and keysym.
 */
#include "shell_core/accelerator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/paths.hpp"

namespace vhb::shell {
namespace {

struct CheckCase {
  std::string text;
  std::string outcome;  // "ok MODS KEY" or the error text (a prefix of it for parser errors)
};

// The modifiers print as a sum of bits: Ctrl 1, Alt 2, Shift 4, Super 8.
// "CommandOrControl+Shift+B" thus gives "ok 5 B", from 1 + 4.
std::string describe(const boost::system::result<Shortcut, std::string>& r) {
  if (!r) return r.error();
  return "ok " + std::to_string(r->modifiers) + " " + r->key;
}

TEST(Accelerator, CheckShortcutCases) {
  const std::vector<CheckCase> cases = {
      {"CommandOrControl+Shift+B", "ok 5 B"},
      {"Ctrl+Alt+V", "ok 3 V"},
      {"Super+V", "ok 8 V"},
      {"  Alt+Space  ", "ok 2 Space"},
      {"ctrl+shift+keyb", "ok 5 B"},
      {"CmdOrCtrl+Digit5", "ok 1 5"},
      {"Control+F5", "ok 1 F5"},
      {"Meta+ArrowUp", "ok 8 ArrowUp"},
      {"Option+up", "ok 2 ArrowUp"},
      {"Ctrl+F24", "ok 1 F24"},
      {"Shift+F5", std::string(kNoPrimaryModifier)},
      {"F5", std::string(kNoPrimaryModifier)},
      {"B", std::string(kNoPrimaryModifier)},
      {"Ctrl+", "invalid shortcut: "},
      {"", "invalid shortcut: "},
      {"Ctrl+Shift", "invalid shortcut: "},
      {"Ctrl+A+B", "invalid shortcut: "},
      {"Ctrl+Hyper", "invalid shortcut: "},
      {"Ctrl+F25", "invalid shortcut: "},
      {"Ctrl+F0", "invalid shortcut: "},
      {"B+Ctrl", "invalid shortcut: "},
  };
  for (const auto& c : cases) {
    const std::string got = describe(check_shortcut(c.text));
    if (c.outcome.starts_with("ok") || c.outcome == kNoPrimaryModifier) {
      EXPECT_EQ(got, c.outcome) << c.text;
    } else {
      // The text after the prefix is not pinned, but there must be some, so a bare "invalid
      // shortcut: " fails.
      EXPECT_TRUE(got.starts_with(c.outcome) && got.size() > c.outcome.size()) << c.text << ": " << got;
    }
  }
}

// Every key of the shared key table parses from the name the recorder
// writes and from its raw key code, to the keysym the grab uses.
TEST(Accelerator, EveryKeyOfTheSharedKeyTable) {
  std::ifstream in(testing::testdata_dir() / "shortcut-keys.tsv");
  ASSERT_TRUE(in);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    std::istringstream fields(line);
    std::string code, key, keysym;
    std::getline(fields, code, '\t');
    std::getline(fields, key, '\t');
    std::getline(fields, keysym, '\t');
    // Both spellings must end in the same key: the code column is only another way to write it.
    for (const auto& written : {key, code}) {
      auto parsed = check_shortcut("Ctrl+" + written);
      ASSERT_TRUE(parsed) << written << ": " << parsed.error();
      EXPECT_EQ(parsed->key, key) << written;
      EXPECT_EQ(parsed->keysym, keysym) << written;
    }
    ++rows;
  }
  // Without a lower bound, a table with no rows would skip the loop and pass.
  EXPECT_GE(rows, 100);
}

}  // namespace
}  // namespace vhb::shell
