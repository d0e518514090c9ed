#pragma once
// A stand-in program first on PATH for as long as the object lives: each start
// appends one line to a record, its argument count and then each argument
// after a NUL, so that tests see exactly what a program was given.
#include <filesystem>
#include <string>

#include "testing/temp_dir.hpp"

namespace vhb::testing {

class RecordingProgram {
 public:
  // The program records each call, then ends with `exit_status`.
  explicit RecordingProgram(const std::string& name, int exit_status = 0);
  ~RecordingProgram();
  RecordingProgram(const RecordingProgram&) = delete;
  RecordingProgram& operator=(const RecordingProgram&) = delete;

  // The record once it holds `lines` starts, or what it holds after about ten
  // seconds: the program runs on its own, never waited for by its starter.
  std::string recorded(std::size_t lines) const;
  // Makes PATH a folder without the program, so that starting it fails.
  void hide() const;

 private:
  TempDir tmp_;
  std::string saved_path_;
};

}  // namespace vhb::testing
