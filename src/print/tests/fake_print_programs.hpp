#pragma once
// Stand-ins for the programs the Windows engines start: shell scripts that
// record their name and arguments and succeed, or write a given error and
// fail. The runner they come with starts a program named without a folder
// from the stand-ins' folder, through the real command runner.
#include <filesystem>
#include <string>
#include <vector>

#include "print/print_command_runner.hpp"
#include "testing/temp_dir.hpp"

namespace vhb::print::test {

class FakePrintPrograms {
 public:
  FakePrintPrograms();
  const std::filesystem::path& folder() const { return bin_; }
  // Adds a program (in `folder` unless another folder is given) that records
  // its argv and prints `output`.
  std::filesystem::path add(const std::string& name, const std::string& output = "",
                            const std::filesystem::path& in = {});
  // The program then writes `error` to standard error and exits with 1.
  void fail(const std::string& name, const std::string& error, const std::filesystem::path& in = {});
  // Each start: the program's file name followed by its arguments.
  std::vector<std::vector<std::string>> starts() const;
  PrintCommandRunner runner(rt::WorkerPool workers) const;

 private:
  testing::TempDir dir_;
  std::filesystem::path bin_;
};

}  // namespace vhb::print::test
