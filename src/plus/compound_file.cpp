/*
 * Opens an OLE compound file through libgsf and finds entries in it by walking a slash-separated
 * path from the root storage. The open step keeps only the root object in the handle; children and
 * read_stream each start a fresh walk from it and use is_storage to tell the two kinds of entry
 * apart. GObject references are held in unique_ptr wrappers, so early returns release what was
 * acquired. Failures come back as an empty optional.
 */
#include "plus/compound_file.hpp"

#include <gsf/gsf.h>

#include <mutex>
#include <utility>

namespace vhb::plus {
namespace {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using InputPtr = std::unique_ptr<GsfInput, GObjectUnref>;
using InfilePtr = std::unique_ptr<GsfInfile, GObjectUnref>;

void init_gsf_once() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

// The path's components; empty components (leading, doubled or trailing
// slashes) are ignored.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The child count decides, because the type test alone can also pass for a stream: libgsf reports
// -1 for an entry that cannot have children. An empty storage reports 0 and still counts as a
// storage.
bool is_storage(GsfInput* input) { return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0; }

}  // namespace

struct CompoundFile::Handle {
  InfilePtr root;

  // The entry at `path` (the root for an empty path), owned by the caller.
  InputPtr find(std::string_view path) const {
    // The walk takes its own reference to the root, so the caller can release the result in the
    // same way whether it is the root or a child.
    InputPtr current{GSF_INPUT(g_object_ref(root.get()))};
    for (const auto& part : split_path(path)) {
      // A path that goes on below a stream finds nothing, as does an unknown name.
      if (!is_storage(current.get())) return {};
      InputPtr child{gsf_infile_child_by_name(GSF_INFILE(current.get()), part.c_str())};
      if (!child) return {};
      current = std::move(child);
    }
    return current;
  }
};

CompoundFile::CompoundFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
CompoundFile::CompoundFile(CompoundFile&&) noexcept = default;
CompoundFile& CompoundFile::operator=(CompoundFile&&) noexcept = default;
CompoundFile::~CompoundFile() = default;

std::optional<CompoundFile> CompoundFile::open(const std::filesystem::path& path) {
  init_gsf_once();
  GError* error = nullptr;
  InputPtr input{gsf_input_stdio_new(path.c_str(), &error)};
  // GLib expects the error pointer to be null when a call starts, so it is reset here before being
  // passed on again.
  if (error != nullptr) g_error_free(std::exchange(error, nullptr));
  if (!input) return std::nullopt;
  InfilePtr root{gsf_infile_msole_new(input.get(), &error)};
  if (error != nullptr) g_error_free(error);
  if (!root) return std::nullopt;
  auto handle = std::make_unique<Handle>();
  handle->root = std::move(root);
  return CompoundFile(std::move(handle));
}

std::optional<std::vector<CompoundEntry>> CompoundFile::children(std::string_view path) const {
  auto storage = handle_->find(path);
  if (!storage || !is_storage(storage.get())) return std::nullopt;
  auto* infile = GSF_INFILE(storage.get());
  const int count = gsf_infile_num_children(infile);
  std::vector<CompoundEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = gsf_infile_name_by_index(infile, i);
    InputPtr child{gsf_infile_child_by_index(infile, i)};
    if (name == nullptr || !child) continue;
    entries.push_back({name, !is_storage(child.get())});
  }
  return entries;
}

std::optional<std::vector<std::uint8_t>> CompoundFile::read_stream(std::string_view path, std::size_t max_bytes) const {
  auto stream = handle_->find(path);
  if (!stream || is_storage(stream.get())) return std::nullopt;
  const auto size = gsf_input_size(stream.get());
  if (size < 0) return std::nullopt;
  // The smaller of size and cap sets the buffer length, so a longer stream is cut without an error
  // and an empty one gives an empty vector, not none.
  const auto wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), max_bytes);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(wanted));
  // Read in pieces: libgsf serves big streams block by block.
  constexpr std::size_t kPiece = 1 << 16;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The last piece is shorter: 150000 bytes are read as 65536, 65536 and 18928.
    const auto n = std::min(kPiece, bytes.size() - done);
    if (gsf_input_read(stream.get(), n, bytes.data() + done) == nullptr) return std::nullopt;
    done += n;
  }
  return bytes;
}

}  // namespace vhb::plus
