/*
 * Extracts text from HWP documents stored as compound files. The header is checked first, and its
 * flags decide whether the body can be read; body sections are then put in numeric order, inflated
 * if needed and parsed as a sequence of tagged records whose paragraphs are converted from UTF-16
 * to UTF-8. When the body is locked or yields nothing visible, the stored preview text is used
 * instead. The preview image needs only a valid header.
 */
#include "plus/hwp_text.hpp"

#include <algorithm>
#include <charconv>

#include "codec/text.hpp"
#include "plus/compound_file.hpp"
#include "plus/doc_limits.hpp"
#include "plus/raw_inflate.hpp"

namespace vhb::plus {
namespace {

constexpr std::string_view kSignature = "HWP Document File";
constexpr std::size_t kHeaderReadBytes = 256;
// The properties field sits at offset 36 and is four bytes long, so 40 bytes must be present.
constexpr std::size_t kHeaderMinBytes = 40;
constexpr std::uint32_t kParagraphTextTag = 67;
constexpr std::uint32_t kExtendedSize = 4095;
constexpr std::size_t kEnoughText = 1'048'576;

// Little-endian whatever the host. The caller must make sure that four bytes exist at the
// position.
std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
void append_utf16(const std::vector<char16_t>& units, std::string& out) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // A high surrogate counts only with a low one right after it. For D83D DE00 the sum is 0x10000
    // + 0xF400 + 0x200, which is U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      codec::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      codec::append_utf8(out, 0xFFFD);
    } else {
      codec::append_utf8(out, u);
    }
  }
}

std::vector<char16_t> utf16le_units(std::span<const std::uint8_t> bytes) {
  // An odd byte at the end is dropped.
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return units;
}

// Width in code units (the control included) of a control below 32.
std::size_t control_width(char16_t unit) {
  switch (unit) {
    case 0:
    case 10:
    case 13: return 1;
    // Controls 1 to 23 other than 10 and 13 take eight units, so their inline data must be skipped
    // or it would show up as stray characters.
    default: return unit >= 24 ? 1 : 8;
  }
}

void append_paragraph_text(std::span<const std::uint8_t> payload, std::string& out) {
  const auto units = utf16le_units(payload);
  std::vector<char16_t> kept;
  kept.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    const auto unit = units[i];
    if (unit >= 32) {
      kept.push_back(unit);
      ++i;
      continue;
    }
    if (unit == 9) kept.push_back(u'\t');
    if (unit == 10 || unit == 13) kept.push_back(u'\n');
    // A tab is kept as one character, yet eight units are passed over. The step may go beyond the
    // end in a truncated paragraph, which simply ends the loop.
    i += control_width(unit);
  }
  append_utf16(kept, out);
  out += '\n';
}

std::string body_text(const CompoundFile& file, bool compressed) {
  std::string out;
  auto children = file.children("/BodyText");
  if (!children) return out;
  std::vector<std::string> names;
  for (auto& child : *children)
    if (child.is_stream) names.push_back(std::move(child.name));
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return hwp_section_number(a) < hwp_section_number(b);
  });
  std::size_t decompressed = 0;
  for (const auto& name : names) {
    if (decompressed >= kMaxDocumentDecompressedBytes) break;
    auto stored = file.read_stream("/BodyText/" + name, kMaxDocumentPartBytes);
    // A section that cannot be read or inflated is left out and the others still count, unlike the
    // ZIP reader, where one bad entry fails the document.
    if (!stored) continue;
    if (compressed) {
      stored = raw_inflate(*stored, kMaxDocumentPartBytes);
      if (!stored) continue;
    }
    decompressed += stored->size();
    append_hwp_section_text(*stored, out);
    if (out.size() > kEnoughText) break;
  }
  return out;
}

bool has_visible_text(std::string_view text) {
  for (const auto cp : codec::decode_utf8(text))
    if (!codec::is_white_space(cp)) return true;
  return false;
}

}  // namespace

void append_hwp_section_text(std::span<const std::uint8_t> data, std::string& out) {
  std::size_t at = 0;
  // The position never exceeds the data size, so this subtraction cannot wrap.
  while (data.size() - at >= 4) {
    const auto header = read_u32(data, at);
    // The low ten bits are the tag and the top twelve the payload size. Header 0x00C00043 gives
    // tag 67 and size 12, so the next record starts 16 bytes further on.
    const auto tag = header & 0x3FF;
    std::uint64_t size = header >> 20;
    std::size_t payload_at = at + 4;
    // With all twelve size bits set, the real size follows in the next four bytes and the payload
    // starts four bytes later.
    if (size == kExtendedSize) {
      if (data.size() - at < 8) return;
      size = read_u32(data, at + 4);
      payload_at = at + 8;
    }
    const auto end = static_cast<std::uint64_t>(payload_at) + size;
    // A record that runs past the data ends the parse; text from earlier records stays in the
    // output. The sum is 64-bit so that a large size cannot wrap around.
    if (end > data.size()) return;
    if (tag == kParagraphTextTag) append_paragraph_text(data.subspan(payload_at, static_cast<std::size_t>(size)), out);
    at = static_cast<std::size_t>(end);
  }
}

std::uint32_t hwp_section_number(std::string_view name) {
  constexpr std::string_view kPrefix = "Section";
  while (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
  // from_chars does not accept a plus sign, so one is removed first. Trailing characters, an empty
  // rest or an overflow all give 0, which sorts such names to the front.
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return 0;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc{} || end != name.data() + name.size()) return 0;
  return value;
}

std::optional<HwpHeader> read_hwp_header(const CompoundFile& file) {
  auto bytes = file.read_stream("/FileHeader", kHeaderReadBytes);
  if (!bytes || bytes->size() < kHeaderMinBytes) return std::nullopt;
  if (codec::as_text(*bytes).substr(0, kSignature.size()) != kSignature) return std::nullopt;
  const auto properties = read_u32(*bytes, 36);
  return HwpHeader{(properties & 1) != 0, (properties & 2) != 0, (properties & 4) != 0};
}

std::optional<std::string> extract_hwp_text(const std::filesystem::path& path) {
  auto file = CompoundFile::open(path);
  if (!file) return std::nullopt;
  const auto header = read_hwp_header(*file);
  if (!header) return std::nullopt;
  // Encrypted and distribution documents skip the body and go straight to the preview text.
  if (!header->encrypted && !header->distribution) {
    auto text = body_text(*file, header->compressed);
    if (has_visible_text(text)) return text;
  }
  auto preview = file->read_stream("/PrvText", kMaxDocumentPartBytes);
  if (!preview) return std::nullopt;
  std::string text;
  append_utf16(utf16le_units(*preview), text);
  return text;
}

std::optional<std::vector<std::uint8_t>> read_hwp_preview_image(const std::filesystem::path& path) {
  auto file = CompoundFile::open(path);
  if (!file || !read_hwp_header(*file)) return std::nullopt;
  auto image = file->read_stream("/PrvImage", kMaxDocumentPartBytes);
  if (!image || image->empty()) return std::nullopt;
  return image;
}

}  // namespace vhb::plus
