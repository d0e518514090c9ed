#include "sync/file_helpers.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "codec/text.hpp"

namespace vhb::sync {

namespace fs = std::filesystem;

SyncIoError::SyncIoError(std::error_code code, std::string_view text)
    : Shape(text.empty() ? Kind::system : Kind::refusal, text.empty() ? code.message() : std::string(text)),
      code_(code) {}

fs::path partial_path(const fs::path& destination) { return partial_path(destination, static_cast<long>(::getpid())); }

fs::path partial_path(const fs::path& destination, long process_id) {
  const std::string name = codec::utf8_lossy(destination.filename().native());
  return destination.parent_path() / fmt::format(".{}.vhb-part-{}", name, process_id);
}

IoResult rename_replacing(const fs::path& source, const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return errno_error();
  return {};
}

std::string hex_encode_16(std::span<const std::uint8_t, 16> bytes) { return codec::lower_hex(bytes); }

std::error_code errno_error() { return {errno, std::generic_category()}; }

}  // namespace vhb::sync
