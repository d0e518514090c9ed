#pragma once
#include <filesystem>
#include <string>

namespace vhb::testing {

// A fresh directory under the system temp folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A copy of `file` that every user can read, in a folder of its own: a
// program run as another user cannot reach a source tree kept in a private
// folder (a clone in one made by mktemp -d, or in a 0700 home).
class ReadableCopy {
 public:
  explicit ReadableCopy(const std::filesystem::path& file);
  const std::filesystem::path& path() const { return path_; }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, std::string_view content);
std::string read_file(const std::filesystem::path& p);
// The permission bits of `p` itself (a link is not followed); 0 when it is missing.
unsigned file_mode(const std::filesystem::path& p);

}  // namespace vhb::testing
