/*
 * Writes a small shell script under a chosen name and puts its folder first on PATH, so that a
 * lookup of that name finds the script. The script appends each call to a record file, which
 * recorded polls. PATH belongs to the whole process, and the destructor puts back the value saved
 * at construction.
 */
#include "testing/recording_program.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vhb::testing {

RecordingProgram::RecordingProgram(const std::string& name, int exit_status) {
  const char* path = ::getenv("PATH");
  saved_path_ = path != nullptr ? path : "";
  const auto bin = tmp_ / "bin";
  std::filesystem::create_directory(bin);
  const auto program = bin / name;
  // Each call's line is put together apart and appended in one write, so
  // that calls running at the same time do not interleave their lines.
  const std::string record = (tmp_ / "record").string();
  write_file(program,
             "#!/bin/sh\nline=$(mktemp \"" + record +
                 ".XXXXXX\") || exit 1\n"
                 "{ printf '%s' \"$#\"; for a in \"$@\"; do printf '\\0%s' \"$a\"; done; printf '\\n'; } > \"$line\"\n"
                 "cat \"$line\" >> \"" +
                 record + "\"\nrm -f \"$line\"\nexit " + std::to_string(exit_status) + "\n");
  // The script needs execute permission to be started. The PATH set next keeps /usr/bin and /bin
  // because the script itself calls mktemp, cat and rm.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
}

RecordingProgram::~RecordingProgram() { ::setenv("PATH", saved_path_.c_str(), 1); }

std::string RecordingProgram::recorded(std::size_t lines) const {
  const auto record = tmp_ / "record";
  std::string text;
  // 500 rounds of 20 ms make the ten seconds.
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(record)) {
      text = read_file(record);
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

void RecordingProgram::hide() const { ::setenv("PATH", (tmp_ / "empty").c_str(), 1); }

}  // namespace vhb::testing
