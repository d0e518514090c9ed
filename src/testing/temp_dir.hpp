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

void write_file(const std::filesystem::path& p, std::string_view content);
std::string read_file(const std::filesystem::path& p);
// The permission bits of `p` itself (a link is not followed); 0 when it is missing.
unsigned file_mode(const std::filesystem::path& p);

}  // namespace vhb::testing
