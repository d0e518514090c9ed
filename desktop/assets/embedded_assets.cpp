/*
 * Looks up files in the built-in table, joins and decompresses their Brotli pieces, and derives
 * the content type and script hash sources a server of the UI needs. resolve_request builds its
 * fallbacks on the exact lookup of find_file, and unpack works on what packed_bytes joins.
 */
#include "assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace vhb::assets {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const EmbeddedFile* find_file(std::string_view path) {
  auto files = embedded_files();
  // Binary search, so the table must stay sorted by path. A miss lands on the next greater entry,
  // hence the equality check afterwards.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& file, std::string_view wanted) { return file.path < wanted; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

// For "/devices/" this tries "/devices/", "/devices/.html", "/devices/index.html" and then
// "/index.html"; the result is null only if the table lacks that last one too.
const EmbeddedFile* resolve_request(std::string_view path) {
  if (const auto* file = find_file(path)) return file;
  std::string base(path);
  if (const auto* file = find_file(base + ".html")) return file;
  if (!base.empty() && base.back() == '/') base.pop_back();
  if (const auto* file = find_file(base + "/index.html")) return file;
  return find_file("/index.html");
}

std::string packed_bytes(const EmbeddedFile& file) {
  std::string out;
  for (std::size_t i = 0; i < file.piece_count; ++i) out.append(file.pieces[i]);
  return out;
}

std::optional<std::string> unpack(const EmbeddedFile& file) {
  std::string packed = packed_bytes(file);
  std::string out(file.size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written: a longer stream fails
  // to decode, a shorter one is caught by the size comparison.
  std::size_t size = out.size();
  auto status = BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()), &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::vector<std::string> script_hashes() {
  std::vector<std::string> bundled;
  std::vector<std::string> others;
  for (const auto& file : embedded_files()) {
    if (!ends_with(file.path, ".js")) continue;
    std::string source = "'sha256-" + std::string(file.sha256) + "'";
    (file.path.starts_with("/assets/") ? bundled : others).push_back(std::move(source));
  }
  bundled.insert(bundled.end(), others.begin(), others.end());
  return bundled;
}

}  // namespace vhb::assets
