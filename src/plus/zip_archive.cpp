/*
 * Reads ZIP entries through libzip, with the archive owned by a movable handle that is released
 * with the object. The position of a name in entry_names() is the index read_entry() takes.
 */
#include "plus/zip_archive.hpp"

#include <zip.h>

namespace vhb::plus {
namespace {

struct ArchiveClose {
  // Discarding frees the archive without trying to write anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

// Defined before the move operations and destructor below, which need the complete type to delete
// it.
struct ZipArchive::Handle {
  std::unique_ptr<zip_t, ArchiveClose> archive;
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::optional<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return std::nullopt;
  auto handle = std::make_unique<Handle>();
  handle->archive.reset(archive);
  return ZipArchive(std::move(handle));
}

std::vector<std::string> ZipArchive::entry_names() const {
  const auto count = zip_get_num_entries(handle_->archive.get(), 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(handle_->archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    // A missing name becomes an empty string, since skipping it would shift the later indexes.
    names.emplace_back(name == nullptr ? "" : name);
  }
  return names;
}

std::optional<std::string> ZipArchive::read_entry(std::size_t index, std::size_t max_bytes) const {
  std::unique_ptr<zip_file_t, EntryClose> file{zip_fopen_index(handle_->archive.get(), index, 0)};
  if (!file) return std::nullopt;
  std::string content;
  constexpr std::size_t kPiece = 1 << 16;
  while (content.size() < max_bytes) {
    const auto old = content.size();
    // Memory grows with the data read, up to the cap: with max_bytes 100000 the pieces are at most
    // 65536 and then 34464 bytes.
    const auto want = std::min(kPiece, max_bytes - old);
    content.resize(old + want);
    const auto got = zip_fread(file.get(), content.data() + old, want);
    // An error midway drops what was read, so a partial entry is not taken for a whole one.
    if (got < 0) return std::nullopt;
    content.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return content;
}

}  // namespace vhb::plus
