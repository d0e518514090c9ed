#pragma once
// The text and the preview image of an HWP 5 document (a compound file with
// a file header, body-text sections of tagged records, a plain-text preview
// and a preview image).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vhb::plus {

class CompoundFile;

struct HwpHeader {
  bool compressed = false;
  bool encrypted = false;
  bool distribution = false;
  bool operator==(const HwpHeader&) const = default;
};

std::optional<HwpHeader> read_hwp_header(const CompoundFile& file);
std::optional<std::string> extract_hwp_text(const std::filesystem::path& path);
std::optional<std::vector<std::uint8_t>> read_hwp_preview_image(const std::filesystem::path& path);
// The sort key of a body-text stream name: "Section12" gives 12.
std::uint32_t hwp_section_number(std::string_view name);
// The text of one body-text section's records, tag-67 paragraphs only.
void append_hwp_section_text(std::span<const std::uint8_t> data, std::string& out);

}  // namespace vhb::plus
