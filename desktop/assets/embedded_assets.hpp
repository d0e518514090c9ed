#pragma once
// The web UI as the program carries it: each built file Brotli-compressed in
// a table made at build time, looked up by its path ("/index.html").
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::assets {

struct EmbeddedFile {
  std::string_view path;
  const std::string_view* pieces;  // the compressed stream, in order
  std::size_t piece_count;
  std::size_t size;         // unpacked bytes
  std::string_view sha256;  // of the unpacked bytes, standard base64
};

// Every file, by ascending path.
std::span<const EmbeddedFile> embedded_files();

const EmbeddedFile* find_file(std::string_view path);
// A path not in the table is tried with ".html", then "/index.html"
// appended, and is finally answered with "/index.html" itself.
const EmbeddedFile* resolve_request(std::string_view path);

std::string packed_bytes(const EmbeddedFile& file);
// The file's bytes; none when its stream does not decode to its size.
std::optional<std::string> unpack(const EmbeddedFile& file);

// By extension: html, js, css, svg, else bytes.
std::string_view content_type(std::string_view path);

// The policy's hash sources for the script files: those under "/assets/"
// by ascending path, then the others ("'sha256-…'").
std::vector<std::string> script_hashes();

}  // namespace vhb::assets
