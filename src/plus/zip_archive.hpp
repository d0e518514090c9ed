#pragma once
// A read-only ZIP archive: its entry names in stored order and an entry's
// decompressed bytes, read up to a cap.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vhb::plus {

class ZipArchive {
 public:
  // None when the file cannot be opened or is not a ZIP archive.
  static std::optional<ZipArchive> open(const std::filesystem::path& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Names as stored; a name that is not UTF-8 is decoded by libzip's guess.
  std::vector<std::string> entry_names() const;
  // At most `max_bytes` of the decompressed content of entry `index` (an
  // index into entry_names()); none when it cannot be opened or read.
  std::optional<std::string> read_entry(std::size_t index, std::size_t max_bytes) const;

 private:
  struct Handle;
  explicit ZipArchive(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace vhb::plus
