#pragma once
// A file-system path as a record member: a text, read as the path it names.
// A path whose bytes are not UTF-8 has no text form: writing it fails with
// "path contains invalid UTF-8 characters" and the written value is dropped.
#include <filesystem>
#include <string_view>

#include "codec/codec.hpp"

namespace vhb::codec {

// A path's native form written as a path is, for a list that holds its
// paths as text rather than as parsed paths.
void write_path_text(ValueWriter& w, std::string_view text);

template <>
struct Codec<std::filesystem::path> {
  static void write(ValueWriter& w, const std::filesystem::path& p);
  static Result<void> read(ValueReader& r, std::filesystem::path& out);
};

}  // namespace vhb::codec
