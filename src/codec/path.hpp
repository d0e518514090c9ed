#pragma once
// A file-system path as a record member: a text, read as the path it names.
// A path whose bytes are not UTF-8 has no text form: writing it fails with
// "path contains invalid UTF-8 characters" and the written value is dropped.
#include <filesystem>

#include "codec/codec.hpp"

namespace vhb::codec {

template <>
struct Codec<std::filesystem::path> {
  static void write(ValueWriter& w, const std::filesystem::path& p);
  static Result<void> read(ValueReader& r, std::filesystem::path& out);
};

}  // namespace vhb::codec
