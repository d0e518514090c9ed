#pragma once
// The files of an incoming transfer that are in place under their final
// names, and those names. A transfer of a hundred thousand files keeps one
// of these for as long as it runs, so it is held compactly: a slot of eight
// bytes per manifest file and the names' bytes back to back, instead of a
// map node and a parsed path (some 600 bytes) per file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vhb::transfer {

class CommittedFiles {
 public:
  CommittedFiles() = default;

  bool contains(std::uint32_t file) const { return file < slots_.size() && slots_[file] != 0; }
  // Records `file` as in place at `path`, replacing what it had.
  void insert_or_assign(std::uint32_t file, const std::filesystem::path& path);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The final name of a committed file (empty for one that is not).
  std::filesystem::path at(std::uint32_t file) const { return std::filesystem::path(name_of(file)); }
  // The same as text, without making a path of it.
  std::string_view name_of(std::uint32_t file) const;

  // Calls `f(file, name)` for each committed file, in file order.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i] != 0) f(static_cast<std::uint32_t>(i), name_of(static_cast<std::uint32_t>(i)));
  }

  bool operator==(const CommittedFiles& other) const;

 private:
  // Per file: 0, or one more than the name's offset in names_, shifted past
  // the name's length.
  static constexpr unsigned kLengthBits = 20;
  std::vector<std::uint64_t> slots_;
  std::string names_;
  std::size_t count_ = 0;
};

}  // namespace vhb::transfer
