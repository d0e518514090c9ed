#pragma once
// The checks both ends of a print job make: what a document is (sniffed from
// its bytes, never from its name), how many pages it is likely to have, a
// name safe to show and to use as a job title, and whether print options are
// within their limits. The page-range syntax of the pages option lives here
// too, since the option check and the print engines share it.
#include <boost/system/result.hpp>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"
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

// count_pdf_pages over bytes that come in pieces: a match may span pieces.
class PdfPageCounter {
 public:
  void add(std::span<const std::uint8_t> bytes);
  // count_pdf_pages of everything added so far.
  std::optional<std::uint32_t> pages() const;

 private:
  enum class State : std::uint8_t { seek_type, after_type, match_page, check_plural };
  State state_ = State::seek_type;
  std::uint8_t matched_ = 0;  // bytes of "/Type" or "/Page" matched so far
  std::uint32_t pages_ = 0;
};
// The page estimate of a document of `kind`.
std::optional<std::uint32_t> estimate_pages(DocumentKind kind, std::span<const std::uint8_t> bytes);

// Without controls and the characters file systems and shells choke on, at
// most 200 characters, trimmed, without leading dots; "document" when empty.
std::string sanitize_document_name(std::string_view name);

PrintResultOf<void> validate_print_options(const PrintOptions& options);

// What a document is and how many pages it likely has, from its bytes in
// pieces as they are read or arrive: the answers detect_document_kind and
// estimate_pages give for the whole document, without holding it. Only the
// first bytes that sniffing looks at are kept.
class DocumentScan {
 public:
  // A scan that does not estimate pages (pages() is then none) does less per piece.
  explicit DocumentScan(bool estimate_pages = true) : estimate_pages_(estimate_pages) {}
  void add(std::span<const std::uint8_t> bytes);
  std::optional<DocumentKind> kind() const;
  std::optional<std::uint32_t> pages() const;
  std::uint8_t first_byte() const { return head_.empty() ? 0 : head_.front(); }
  std::uint64_t size() const { return size_; }

 private:
  // Enough for every sniffing rule (the widest is the HWP marker's window).
  static constexpr std::size_t kSniffWindow = std::max(kHwpMarkerWindow, kTextSniffBytes);

  std::vector<std::uint8_t> head_;
  bool zero_after_head_ = false;
  bool zero_seen_ = false;
  bool estimate_pages_ = true;
  PdfPageCounter pdf_pages_;
  std::uint64_t line_feeds_ = 0;
  std::uint64_t size_ = 0;
};

// The description of a local file: blocking (reads the whole file once, in
// pieces), so callers run it off the network thread.
PrintResultOf<PrintDocument> load_print_document(const std::string& path);

// The description from one read of the file, which stays open. `each_piece`
// sees every piece as it is read; `read` is how many bytes the read found,
// which differs from the size (the file's metadata) only when the file
// changed meanwhile.
struct OpenedPrintDocument {
  PrintDocument document;
  platform::UniqueFd file;
  std::uint64_t read = 0;
};
using DocumentPieceVisitor = std::function<void(std::span<const std::uint8_t>)>;

// One read of the file at `path` from its start, piece by piece into
// `each_piece`, to its end or to `limit` bytes, whichever comes first; the
// file stays open. Blocking.
struct ReadDocumentFile {
  platform::UniqueFd file;
  std::uint64_t read = 0;
};
PrintResultOf<ReadDocumentFile> read_document_file(const std::string& path, std::uint64_t limit,
                                                   const DocumentPieceVisitor& each_piece);
PrintResultOf<OpenedPrintDocument> open_print_document(const std::string& path,
                                                       const DocumentPieceVisitor& each_piece = {});

}  // namespace vhb::print
