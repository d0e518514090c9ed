/*
 * Gives tests scratch folders that delete themselves, and helpers that handle whole files.
 */
#include "testing/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vhb::testing {

TempDir::TempDir() {
  auto pattern = (std::filesystem::temp_directory_path() / "vhb-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
  // zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// The path is built from dir_, which must therefore stay declared before path_.
ReadableCopy::ReadableCopy(const std::filesystem::path& file) : path_(dir_.path() / file.filename()) {
  namespace fs = std::filesystem;
  fs::copy_file(file, path_);
  fs::permissions(path_, fs::perms(0644));
  // mkdtemp creates the folder with mode 0700, so other users could not reach the file through its
  // own mode alone.
  fs::permissions(dir_.path(), fs::perms(0755));
}

void write_file(const std::filesystem::path& p, std::string_view content) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

unsigned file_mode(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return 0;
  // The mask drops the file type and keeps setuid, setgid and sticky beside the nine permission
  // bits.
  return st.st_mode & 07777;
}

}  // namespace vhb::testing
