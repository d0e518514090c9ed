/*
 * Builds shell scripts that stand in for print programs and reads back how they were started. A
 * script finds its output and its optional error text in files beside it, named after itself, and
 * appends one line to a shared record. Failure can therefore be switched on after a script was
 * added. The runner leads bare program names to these scripts, and starts() parses the record.
 */
#include "print/tests/fake_print_programs.hpp"

#include <sys/stat.h>

namespace vhb::print::test {

// bin_ is built from dir_, so dir_ has to stay declared before it.
FakePrintPrograms::FakePrintPrograms() : bin_(dir_ / "bin") { std::filesystem::create_directory(bin_); }

std::filesystem::path FakePrintPrograms::add(const std::string& name, const std::string& output,
                                             const std::filesystem::path& in) {
  const auto folder = in.empty() ? bin_ : in;
  std::filesystem::create_directories(folder);
  const auto program = folder / name;
  testing::write_file(folder / (name + ".out"), output);
  const auto record = (dir_ / "record").string();
  // Starting lp with -n and 2 records lp, NUL, -n, NUL, 2 and a line feed, so an argument must not
  // contain a line feed. Recording comes before the .fail check, so failed starts are listed too.
  testing::write_file(program,
                      "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '\\0%s' \"$a\"; "
                      "done; printf '\\n'; } >> '" +
                          record +
                          "'\n"
                          "if [ -f \"$0.fail\" ]; then cat \"$0.fail\" >&2; exit 1; fi\n"
                          "cat \"$0.out\"\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

void FakePrintPrograms::fail(const std::string& name, const std::string& error, const std::filesystem::path& in) {
  const auto folder = in.empty() ? bin_ : in;
  std::filesystem::create_directories(folder);
  testing::write_file(folder / (name + ".fail"), error);
}

std::vector<std::vector<std::string>> FakePrintPrograms::starts() const {
  std::vector<std::vector<std::string>> out;
  const auto record = dir_ / "record";
  if (!std::filesystem::exists(record)) return out;
  const auto text = testing::read_file(record);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const auto line = text.substr(at, end - at);
    std::vector<std::string> start;
    std::size_t from = 0;
    while (true) {
      const auto nul = line.find('\0', from);
      // Without a further NUL, nul is npos and substr clamps the length to the rest of the line.
      start.push_back(line.substr(from, nul - from));
      if (nul == std::string::npos) break;
      from = nul + 1;
    }
    out.push_back(std::move(start));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The lambda keeps its own copies of the pool and the folder path, so it does not point into this
// object.
PrintCommandRunner FakePrintPrograms::runner(rt::WorkerPool workers) const {
  return [workers = std::move(workers), bin = bin_](platform::PrintCommand command) {
    if (command.program.find('/') == std::string::npos) command.program = (bin / command.program).string();
    return platform::run_print_command(workers, std::move(command));
  };
}

}  // namespace vhb::print::test
