#pragma once
// The checks both ends of a print job make: what a document is (sniffed from
// its bytes, never from its name), how many pages it is likely to have, a
// name safe to show and to use as a job title, and whether print options are
// within their limits. The page-range syntax of the pages option lives here
// too, since the option check and the print engines share it.
#include <boost/system/result.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "print/print_document.hpp"
#include "print/print_error.hpp"
#include "print/print_options.hpp"

namespace vhb::print {

inline constexpr std::uint64_t kMaxDocumentBytes = 268'435'456;
inline constexpr std::uint64_t kTextLinesPerPage = 60;
inline constexpr std::size_t kTextSniffBytes = 4096;
inline constexpr std::size_t kHwpMarkerWindow = 1'048'576;
inline constexpr std::size_t kHwpxMarkerWindow = 256;
inline constexpr std::size_t kMaxDocumentNameChars = 200;
inline constexpr std::string_view kFallbackDocumentName = "document";

inline constexpr std::string_view kNotAFile = "not a file";
inline constexpr std::string_view kDocumentSizeLimits = "documents must be between 1 byte and 256 MiB";
inline constexpr std::string_view kUnprintableKind =
    "only PDF, PNG, JPEG, plain-text and HWP/HWPX documents can be printed";

template <class T>
using PrintResultOf = boost::system::result<T, PrintError>;

// A run of pages; an open end is stored as the largest 32-bit value.
struct PageRange {
  static constexpr std::uint32_t kOpen = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t first = 1;
  std::uint32_t last = kOpen;
  bool open() const { return last == kOpen; }
  bool operator==(const PageRange&) const = default;
};

// "1-3,5,8-": the ranges in the order written, overlaps kept.
PrintResultOf<std::vector<PageRange>> parse_page_ranges(std::string_view text);
// The normal text of the ranges: "2-4,7", "8-,1".
std::string format_page_ranges(std::span<const PageRange> ranges);

bool is_hwp_document(std::span<const std::uint8_t> bytes);
// pdf, image (PNG or JPEG), text (UTF-8 without NUL) or hwp; none otherwise.
std::optional<DocumentKind> detect_document_kind(std::span<const std::uint8_t> bytes);
// The "/Type /Page" objects of an uncompressed PDF; none when there are none.
std::optional<std::uint32_t> count_pdf_pages(std::span<const std::uint8_t> bytes);
// The page estimate of a document of `kind`.
std::optional<std::uint32_t> estimate_pages(DocumentKind kind, std::span<const std::uint8_t> bytes);

// Without controls and the characters file systems and shells choke on, at
// most 200 characters, trimmed, without leading dots; "document" when empty.
std::string sanitize_document_name(std::string_view name);

PrintResultOf<void> validate_print_options(const PrintOptions& options);

// The description of a local file: blocking (reads the whole file once), so
// callers run it off the network thread.
PrintResultOf<PrintDocument> load_print_document(const std::string& path);

// The description and the bytes it describes, from one read: what a job
// sends is what was checked.
struct LoadedPrintDocument {
  PrintDocument document;
  std::string bytes;
};
PrintResultOf<LoadedPrintDocument> load_print_document_with_bytes(const std::string& path);

}  // namespace vhb::print
