#pragma once
// Small file helpers that blob transfer, folder sync and backup share: the
// temporary name of a file being received, the replacing move and the hex
// form of a digest.
#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "error/shape.hpp"

namespace vhb::sync {

using IoResult = boost::system::result<void, std::error_code>;

// A file-system error, or a refusal of our own told as an I/O error.
class SyncIoError : public error::Shape<SyncIoError> {
 public:
  enum class Kind : std::uint8_t { system, refusal };
  static constexpr error::KindText<Kind> kTexts[] = {
      {Kind::system, "{}"},   // the system's text of the code
      {Kind::refusal, "{}"},  // our own words
  };

  SyncIoError() = default;
  // A refusal when `text` is given, else the system's error.
  SyncIoError(std::error_code code, std::string_view text);

  const std::error_code& code() const { return code_; }
  bool operator==(const SyncIoError&) const = default;

 private:
  std::error_code code_;
};

template <class T>
using SyncIoResult = boost::system::result<T, SyncIoError>;

// ".<name>.vhb-part-<pid>" beside `destination`; every such name holds
// ".vhb-part-", so a sync never lists a file that is still being received.
std::filesystem::path partial_path(const std::filesystem::path& destination);
std::filesystem::path partial_path(const std::filesystem::path& destination, long process_id);

// `name` in the folder of `destination`: parent_path() / name, worked out
// from the text when the last part is a plain file name (a receiver makes
// two such names for every file, and taking the path apart and joining it
// again came to a good part of its network thread's work). `make_name` is
// given the file name of `destination`.
template <class MakeName>
std::filesystem::path beside(const std::filesystem::path& destination, MakeName make_name);

// Moves `source` onto `target` in one rename(2), replacing a file there. The
// target is never deleted first: a failed move leaves both files as they were.
IoResult rename_replacing(const std::filesystem::path& source, const std::filesystem::path& target);

// 32 lower-case hex digits, high nibble first.
std::string hex_encode_16(std::span<const std::uint8_t, 16> bytes);

// The error of the last failed system call on this thread.
std::error_code errno_error();

// The folder part of `path` (up to and with its last separator, or empty)
// and its file name, when that name is plain: not empty, "." nor "..", and
// with one separator before it.
struct PlainFileName {
  std::string_view folder;
  std::string_view name;
};
std::optional<PlainFileName> plain_file_name(const std::filesystem::path& path);

template <class MakeName>
std::filesystem::path beside(const std::filesystem::path& destination, MakeName make_name) {
  if (const auto split = plain_file_name(destination)) {
    std::string text(split->folder);
    text += make_name(split->name);
    return std::filesystem::path(std::move(text));
  }
  return destination.parent_path() / make_name(destination.filename().native());
}

}  // namespace vhb::sync
