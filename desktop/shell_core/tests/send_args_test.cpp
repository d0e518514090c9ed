/*
 * Checks how the command line becomes a list of files to send. The first test is a table of
 * argument lists with the folder they are relative to, under Windows or POSIX rules; it compares
 * text only, so both kinds run on one system. The second takes finished paths and sorts them by
 * whether they exist on disk.
 */
#include "shell_core/send_args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::shell {
namespace {

struct SendCase {
  std::vector<std::string> args;
  std::string base;
  PathRules rules;
  // None means that there was no --send; an empty list means that --send came without paths.
  std::optional<std::vector<std::string>> paths;
};

TEST(SendArgs, PathsAfterTheSendArgument) {
  using V = std::vector<std::string>;
  const auto win = PathRules::windows;
  const auto posix = PathRules::posix;
  // Relative paths join the base: "\top.txt" keeps only its drive or share, and "d:rel.txt" joins
  // "D:\w" because the drives match, while "E:rel.txt" stays as it is. Flags after --send are left
  // out.
  const std::vector<SendCase> cases = {
      {{"C:\\apps\\prog.exe", "--send", "a.txt", "--minimized", "D:\\b.txt"},
       "C:\\work",
       win,
       V{"C:\\work\\a.txt", "D:\\b.txt"}},
      {{"prog.exe", "a.txt"}, "C:\\work", win, std::nullopt},
      {{"prog.exe", "--send"}, "C:\\work", win, V{}},
      {{"prog.exe", "--SEND", "a.txt"}, "C:\\work", win, std::nullopt},
      {{"x.txt", "--send", "-"}, "C:\\work\\", win, V{"C:\\work\\-"}},
      {{"--send", "\\\\server\\share\\x", "\\top.txt", "C:/fwd/y"},
       "D:\\w",
       win,
       V{"\\\\server\\share\\x", "D:\\top.txt", "C:/fwd/y"}},
      {{"--send", "\\top.txt"}, "\\\\srv\\share\\dir", win, V{"\\\\srv\\share\\top.txt"}},
      {{"--send", "d:rel.txt", "E:rel.txt"}, "D:\\w", win, V{"D:\\w\\rel.txt", "E:rel.txt"}},
      {{"prog", "--send", "a b.txt", "/abs/c", "--minimized", "--send"},
       "/home/u",
       posix,
       V{"/home/u/a b.txt", "/abs/c"}},
      {{"prog", "--send", "a"}, "/", posix, V{"/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(send_paths_from_args(c.args, c.base, c.rules), c.paths) << c.args.size();
}

TEST(SendArgs, PathsThatAreNotThereAreToldApartInOrder) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "nowhere", dir / "broken");
  const std::vector<std::string> paths = {(dir / "missing").string(), (dir / "a.txt").string(),
                                          (dir / "broken").string(), (dir / "folder").string()};
  const auto checked = check_send_paths(paths);
  // Each list keeps the order of the input; a folder counts as present.
  EXPECT_EQ(checked.present, (std::vector<std::string>{paths[1], paths[3]}));
  EXPECT_EQ(checked.missing, (std::vector<std::string>{paths[0], paths[2]})) << "a link to nothing is missing";
  EXPECT_EQ(missing_send_paths_message({"/x", "/y z"}), "vantlerhub: not sending what does not exist: /x, /y z");
}

}  // namespace
}  // namespace vhb::shell
