#pragma once
// A read-only OLE compound file (structured storage): the children of a
// storage and the bytes of a stream, found by path ("/BodyText/Section0").
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::plus {

struct CompoundEntry {
  std::string name;
  bool is_stream = false;
};

class CompoundFile {
 public:
  // None when the file cannot be opened or is not a compound file.
  static std::optional<CompoundFile> open(const std::filesystem::path& path);

  CompoundFile(CompoundFile&&) noexcept;
  CompoundFile& operator=(CompoundFile&&) noexcept;
  ~CompoundFile();

  // The children of the storage at `path` in the reader's order; none when
  // it is missing or is a stream.
  std::optional<std::vector<CompoundEntry>> children(std::string_view path) const;
  // At most `max_bytes` of the stream at `path`; none when it is missing, a
  // storage, or cannot be read.
  std::optional<std::vector<std::uint8_t>> read_stream(std::string_view path, std::size_t max_bytes) const;

 private:
  struct Handle;
  explicit CompoundFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace vhb::plus
