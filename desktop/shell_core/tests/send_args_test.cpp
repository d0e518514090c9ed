#include "shell_core/send_args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vhb::shell {
namespace {

struct SendCase {
  std::vector<std::string> args;
  std::string base;
  PathRules rules;
  std::optional<std::vector<std::string>> paths;
};

TEST(SendArgs, PathsAfterTheSendArgument) {
  using V = std::vector<std::string>;
  const auto win = PathRules::windows;
  const auto posix = PathRules::posix;
  const std::vector<SendCase> cases = {
      {{"C:\\apps\\prog.exe", "--send", "a.txt", "--minimized", "D:\\b.txt"}, "C:\\work", win,
       V{"C:\\work\\a.txt", "D:\\b.txt"}},
      {{"prog.exe", "a.txt"}, "C:\\work", win, std::nullopt},
      {{"prog.exe", "--send"}, "C:\\work", win, V{}},
      {{"prog.exe", "--SEND", "a.txt"}, "C:\\work", win, std::nullopt},
      {{"x.txt", "--send", "-"}, "C:\\work\\", win, V{"C:\\work\\-"}},
      {{"--send", "\\\\server\\share\\x", "\\top.txt", "C:/fwd/y"}, "D:\\w", win,
       V{"\\\\server\\share\\x", "D:\\top.txt", "C:/fwd/y"}},
      {{"--send", "\\top.txt"}, "\\\\srv\\share\\dir", win, V{"\\\\srv\\share\\top.txt"}},
      {{"--send", "d:rel.txt", "E:rel.txt"}, "D:\\w", win, V{"D:\\w\\rel.txt", "E:rel.txt"}},
      {{"prog", "--send", "a b.txt", "/abs/c", "--minimized", "--send"}, "/home/u", posix,
       V{"/home/u/a b.txt", "/abs/c"}},
      {{"prog", "--send", "a"}, "/", posix, V{"/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(send_paths_from_args(c.args, c.base, c.rules), c.paths) << c.args.size();
}

}  // namespace
}  // namespace vhb::shell
