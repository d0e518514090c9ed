#pragma once
// Plain text of a local document, chosen by the file's extension: office
// and HWP documents, markup and plain-text files. Unsupported or unreadable
// files give no text; nothing is reported. Blocking; keeps no state.
#include <cstddef>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plus/preview_content.hpp"

namespace vhb::plus {

// Characters of text that the document preview shows.
inline constexpr std::size_t kPreviewChars = 4000;

std::optional<std::string> extract_text(const std::filesystem::path& path);
// The last component's extension with A-Z lowered; none for "Makefile",
// ".profile" or "..".
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);
// Text between tags, with line feeds and tabs for the block and cell tags
// and the common entities replaced.
std::string markup_to_text(std::string_view markup);
// Natural order of archive part names: slide2 before slide10.
bool part_name_less(std::string_view a, std::string_view b);
PreviewContent build_document_preview(const std::filesystem::path& path, std::size_t max_chars);
// The MIME type of a preview image, from its first bytes.
std::string_view preview_image_mime(std::span<const std::uint8_t> image);

}  // namespace vhb::plus
