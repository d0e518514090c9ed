/*
 * Turns a document into plain text by choosing a reader from the lower-cased extension. Office and
 * HWPX files go through read_zip, which orders the wanted archive entries and strips their markup;
 * HWP files go to their own extractor, and listed plain extensions are read directly, with markup
 * stripped for HTML and XML. The result is cut to a common character limit at the end of
 * extract_text. The preview builder starts from that text, shortens it further and adds the
 * embedded image for HWP files.
 */
#include "plus/document_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "codec/base64.hpp"
#include "codec/text.hpp"
#include "platform/unique_fd.hpp"
#include "plus/doc_limits.hpp"
#include "plus/hwp_text.hpp"
#include "plus/zip_archive.hpp"

namespace vhb::plus {
namespace {

constexpr std::size_t kPlainReadBytes = 1'048'576;
// Compared with a strict greater-than, so reading stops once the text reaches 1048576 bytes.
constexpr std::size_t kZipEnoughText = 1'048'575;

constexpr std::array<std::string_view, 30> kPlainExtensions = {
    "txt",  "md",  "markdown", "csv", "tsv", "json", "log", "xml", "html", "htm", "srt", "vtt", "ini", "cfg", "conf",
    "yaml", "yml", "toml",     "rs",  "py",  "js",   "ts",  "tsx", "java", "kt",  "c",   "cpp", "h",   "go",  "sql"};

bool is_markup_extension(std::string_view ext) { return ext == "html" || ext == "htm" || ext == "xml"; }

// Which archive entries hold the text of a format.
bool zip_entry_wanted(std::string_view ext, std::string_view name) {
  // Both ends must match: "ppt/slides/slide1.xml" is taken, while
  // "ppt/slides/_rels/slide1.xml.rels" fails on the prefix and on the suffix.
  const auto prefixed = [&](std::string_view prefix) { return name.starts_with(prefix) && name.ends_with(".xml"); };
  if (ext == "docx") return name == "word/document.xml";
  if (ext == "xlsx") return name == "xl/sharedStrings.xml";
  if (ext == "pptx") return prefixed("ppt/slides/slide");
  if (ext == "hwpx") return prefixed("Contents/section");
  return false;
}

// Reads at most the first 1048576 bytes; a longer file is cut there without an error. The cut can
// fall inside a character, which the lossy conversion has to absorb so that the result is valid
// UTF-8.
std::optional<std::string> read_plain(const std::filesystem::path& path) {
  platform::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd.open()) return std::nullopt;
  std::string bytes(kPlainReadBytes, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the read before any data arrives; the same position is then tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return codec::utf8_lossy(bytes);
}

std::optional<std::string> read_zip(const std::filesystem::path& path, std::string_view ext) {
  auto archive = ZipArchive::open(path);
  if (!archive) return std::nullopt;
  struct Part {
    std::string name;
    // The position in the archive is kept with the name because sorting changes the order while
    // read_entry still needs the original index.
    std::size_t index;
  };
  std::vector<Part> parts;
  const auto names = archive->entry_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (zip_entry_wanted(ext, names[i])) parts.push_back({names[i], i});
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return part_name_less(a.name, b.name); });
  std::string out;
  std::size_t decompressed = 0;
  for (const auto& part : parts) {
    // Checked before each entry, so the total can pass the bound by at most one entry's cap.
    if (decompressed >= kMaxDocumentDecompressedBytes) break;
    auto content = archive->read_entry(part.index, kMaxDocumentPartBytes);
    // One unreadable or non-UTF-8 entry discards the text gathered so far, so a caller gets no
    // partial document from a damaged archive.
    if (!content || !codec::is_valid_utf8(*content)) return std::nullopt;
    decompressed += content->size();
    out += markup_to_text(*content);
    const bool enough = out.size() > kZipEnoughText;
    out += '\n';
    if (enough) break;
  }
  return out;
}

// Joins all digits of the name, wherever they stand: "ppt/slides/slide10.xml" gives "10".
std::string digit_text(std::string_view name) {
  std::string digits;
  for (const char c : name)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

// Replaces in one pass from left to right and does not scan the inserted text again. The search
// text must not be empty, or the position would not advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  // The position moves past each hit, so zero means there was none and the text stays as it is.
  if (at == 0) return;
  out.append(text, at);
  text = std::move(out);
}

void handle_tag(std::string_view tag, std::string& out) {
  const bool closing = tag.starts_with('/');
  while (tag.starts_with('/')) tag.remove_prefix(1);
  // Cuts off attributes and a self-closing slash, then the namespace prefix: "w:tab/" becomes
  // "w:tab" and then "tab", which writes a tab character.
  auto name = tag.substr(0, tag.find_first_of("/ "));
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  static constexpr std::array<std::string_view, 9> kBlockEnds = {"p", "div", "br", "tr", "si", "li", "h1", "h2", "h3"};
  // Block tags break the line when they close, so an opening "w:p" writes nothing and "/w:p"
  // writes the line feed. A "br" breaks it in either form.
  if (closing && std::find(kBlockEnds.begin(), kBlockEnds.end(), name) != kBlockEnds.end()) {
    out += '\n';
  } else if (name == "br") {
    out += '\n';
  } else if (name == "td" || name == "tab") {
    out += '\t';
  }
}

}  // namespace

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension. A dot at the end gives an empty
  // extension, which is still a value.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  auto ext = codec::utf8_lossy(std::string_view(name).substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool part_name_less(std::string_view a, std::string_view b) {
  const auto da = digit_text(a);
  const auto db = digit_text(b);
  // Comparing digit counts first gives numeric order without parsing, so long numbers cannot
  // overflow: "2" comes before "10" because it is shorter. Equal digits fall back to the whole
  // name.
  if (da.size() != db.size()) return da.size() < db.size();
  if (da != db) return da < db;
  return a < b;
}

std::string markup_to_text(std::string_view markup) {
  std::string out;
  out.reserve(markup.size() / 2);
  std::string tag;
  bool in_tag = false;
  for (const char c : markup) {
    if (c == '<') {
      // A second "<" inside an unfinished tag starts the tag over, and a tag that is never closed
      // swallows the rest of the input. A ">" outside a tag is kept as text.
      tag.clear();
      in_tag = true;
    } else if (c == '>' && in_tag) {
      handle_tag(tag, out);
      in_tag = false;
    } else if (in_tag) {
      tag += c;
    } else {
      out += c;
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntities = {{{"&lt;", "<"},
                                                                                              {"&gt;", ">"},
                                                                                              {"&quot;", "\""},
                                                                                              {"&apos;", "'"},
                                                                                              {"&#39;", "'"},
                                                                                              {"&nbsp;", " "},
                                                                                              {"&amp;", "&"}}};
  // The table order matters: "&amp;" is replaced last, so "&amp;lt;" ends as the literal "&lt;"
  // and is not decoded twice.
  for (const auto& [from, to] : kEntities) replace_all(out, from, to);
  return out;
}

std::optional<std::string> extract_text(const std::filesystem::path& path) {
  const auto ext = lowercase_extension(path);
  if (!ext) return std::nullopt;
  std::optional<std::string> text;
  if (*ext == "hwp") {
    text = extract_hwp_text(path);
  } else if (*ext == "docx" || *ext == "pptx" || *ext == "xlsx" || *ext == "hwpx") {
    text = read_zip(path, *ext);
  } else if (std::find(kPlainExtensions.begin(), kPlainExtensions.end(), *ext) != kPlainExtensions.end()) {
    text = read_plain(path);
    if (text && is_markup_extension(*ext)) text = markup_to_text(*text);
  }
  // The character limit is turned into a byte length first, so the cut falls between characters.
  if (text) text->resize(codec::utf8_first_chars(*text, kMaxExtractedChars).size());
  return text;
}

std::string_view preview_image_mime(std::span<const std::uint8_t> image) {
  const auto head = codec::as_text(image);
  if (head.starts_with("\x89PNG")) return "image/png";
  if (head.starts_with("GIF8")) return "image/gif";
  if (head.starts_with("BM")) return "image/bmp";
  return "application/octet-stream";
}

PreviewContent build_document_preview(const std::filesystem::path& path, std::size_t max_chars) {
  PreviewContent preview;
  if (auto text = extract_text(path)) {
    // The cut comes before the trim, so leading white space uses up part of max_chars. Text that
    // is blank within that window leaves the field unset.
    const auto trimmed = codec::trim_white_space(codec::utf8_first_chars(*text, max_chars));
    if (!trimmed.empty()) preview.text = std::string(trimmed);
  }
  if (lowercase_extension(path) == "hwp") {
    if (auto image = read_hwp_preview_image(path)) {
      preview.image_mime = std::string(preview_image_mime(*image));
      preview.image_base64 = codec::base64_encode(*image);
    }
  }
  return preview;
}

}  // namespace vhb::plus
