/*
 * Builds temporary names beside a destination, moves files and wraps errno as error codes. The
 * names rest on a split of the path's text, which gives nothing for unusual paths so that the
 * caller can take the slower way.
 */
#include "sync/file_helpers.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "codec/text.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

// An empty `text` selects the system kind; the code is kept either way.
SyncIoError::SyncIoError(std::error_code code, std::string_view text)
    : Shape(text.empty() ? Kind::system : Kind::refusal, text.empty() ? code.message() : std::string(text)),
      code_(code) {}

fs::path partial_path(const fs::path& destination) { return partial_path(destination, static_cast<long>(::getpid())); }

fs::path partial_path(const fs::path& destination, long process_id) {
  return beside(destination, [process_id](std::string_view name) {
    return fmt::format(".{}.vhb-part-{}", codec::utf8_lossy(name), process_id);
  });
}

IoResult rename_replacing(const fs::path& source, const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return errno_error();
  return {};
}

std::string hex_encode_16(std::span<const std::uint8_t, 16> bytes) { return codec::lower_hex(bytes); }

// Call it right after the failed call, before anything else can change errno.
std::error_code errno_error() { return {errno, std::generic_category()}; }

std::optional<PlainFileName> plain_file_name(const fs::path& path) {
  const std::string_view text = path.native();
  const std::size_t slash = text.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = text.substr(start);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // "a//b" is left to parent_path(), while "/b" splits into "/" and "b".
  if (slash != std::string_view::npos && slash > 0 && text[slash - 1] == '/') return std::nullopt;
  // Both views point into `path`, which must outlive them.
  return PlainFileName{text.substr(0, start), name};
}

}  // namespace vhb::sync
