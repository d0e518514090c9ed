#include "print/document_checks.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "codec/text.hpp"

namespace vhb::print {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool starts_with(Bytes bytes, std::string_view prefix) { return starts_with(bytes, codec::as_bytes(prefix)); }

// Whether `marker` lies wholly within the first `window` bytes.
bool holds_marker(Bytes bytes, std::string_view marker, std::size_t window) {
  const auto head = codec::as_text(bytes.first(std::min(bytes.size(), window)));
  return head.find(marker) != std::string_view::npos;
}

// Whether `tail` is the beginning of a UTF-8 sequence that needs more bytes.
bool is_cut_utf8_start(std::string_view tail) {
  const auto lead = static_cast<std::uint8_t>(tail.front());
  std::size_t need = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (need <= tail.size()) return false;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(tail[i]);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
  }
  return true;
}

PrintError page_range_refusal(std::string_view text) {
  return PrintError::invalid(fmt::format("invalid page range {} (example: 1-3,5,8-)", codec::debug_quoted(text)));
}

// An optional "+" and decimal digits fitting 32 bits.
std::optional<std::uint32_t> parse_page_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<PageRange> parse_one_range(std::string_view part) {
  part = codec::trim_white_space(part);
  const auto hyphen = part.find('-');
  if (hyphen == std::string_view::npos) {
    const auto page = parse_page_number(part);
    if (!page || *page < 1) return std::nullopt;
    return PageRange{*page, *page};
  }
  const auto first = parse_page_number(codec::trim_white_space(part.substr(0, hyphen)));
  const auto right = codec::trim_white_space(part.substr(hyphen + 1));
  if (!first || *first < 1) return std::nullopt;
  if (right.empty()) return PageRange{*first, PageRange::kOpen};
  const auto last = parse_page_number(right);
  if (!last || *last < *first) return std::nullopt;
  return PageRange{*first, *last};
}

bool dropped_from_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  constexpr std::u32string_view kUnsafe = U"\"*/:<>?\\|";
  return kUnsafe.find(c) != std::u32string_view::npos;
}

bool has_control(std::string_view text) {
  for (const char32_t c : codec::decode_utf8(text)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

PrintError io_error(int err) { return PrintError::io(std::error_code(err, std::generic_category())); }

constexpr std::string_view kPdfMagic = "%PDF-";

std::optional<std::uint32_t> text_pages(std::uint64_t line_feeds) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(line_feeds / kTextLinesPerPage + 1, PageRange::kOpen));
}

// The estimate of the kinds whose pages are not counted.
std::optional<std::uint32_t> fixed_pages(DocumentKind kind) {
  if (kind == DocumentKind::image) return 1;
  return std::nullopt;
}

// The pieces a document is read in: small enough to stay in the cache
// between the read and whoever looks at the piece.
constexpr std::size_t kReadPiece = 256 * 1024;

}  // namespace

PrintResultOf<std::vector<PageRange>> parse_page_ranges(std::string_view text) {
  const auto trimmed = codec::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > 100) return page_range_refusal(text);
  std::vector<PageRange> ranges;
  std::size_t start = 0;
  while (true) {
    const auto comma = trimmed.find(',', start);
    const auto part = trimmed.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const auto range = parse_one_range(part);
    if (!range) return page_range_refusal(text);
    ranges.push_back(*range);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ranges;
}

std::string format_page_ranges(std::span<const PageRange> ranges) {
  std::string out;
  for (const auto& range : ranges) {
    if (!out.empty()) out += ',';
    if (range.first == range.last && !range.open()) {
      fmt::format_to(std::back_inserter(out), "{}", range.first);
    } else if (range.open()) {
      fmt::format_to(std::back_inserter(out), "{}-", range.first);
    } else {
      fmt::format_to(std::back_inserter(out), "{}-{}", range.first, range.last);
    }
  }
  return out;
}

bool is_hwp_document(Bytes bytes) {
  constexpr std::array<std::uint8_t, 8> kOle{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  constexpr std::array<std::uint8_t, 4> kZip{0x50, 0x4B, 0x03, 0x04};
  if (bytes.size() >= 17 && starts_with(bytes, kOle) && holds_marker(bytes, "HWP Document File", kHwpMarkerWindow))
    return true;
  return bytes.size() >= 19 && starts_with(bytes, kZip) &&
         holds_marker(bytes, "application/hwp+zip", kHwpxMarkerWindow);
}

std::optional<DocumentKind> detect_document_kind(Bytes bytes) {
  constexpr std::array<std::uint8_t, 8> kPng{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  constexpr std::array<std::uint8_t, 3> kJpeg{0xFF, 0xD8, 0xFF};
  if (starts_with(bytes, kPdfMagic)) return DocumentKind::pdf;
  if (is_hwp_document(bytes)) return DocumentKind::hwp;
  if (starts_with(bytes, kPng) || starts_with(bytes, kJpeg)) return DocumentKind::image;
  if (bytes.empty() || std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return std::nullopt;
  const auto head = codec::as_text(bytes.first(std::min(bytes.size(), kTextSniffBytes)));
  if (codec::is_valid_utf8(head)) return DocumentKind::text;
  // A character cut by the end of the prefix is still text.
  for (std::size_t cut = 1; cut <= 3 && cut < head.size(); ++cut) {
    if (is_cut_utf8_start(head.substr(head.size() - cut)) && codec::is_valid_utf8(head.substr(0, head.size() - cut)))
      return DocumentKind::text;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> count_pdf_pages(Bytes bytes) {
  PdfPageCounter counter;
  counter.add(bytes);
  return counter.pages();
}

// A "/Type", optional white space (space, CR, LF), then "/Page" not followed
// by "s" counts one page. After a "/Type" whose object is not a page, the
// search for the next "/Type" starts where the object did.
void PdfPageCounter::add(Bytes bytes) {
  constexpr std::string_view kType = "/Type";
  constexpr std::string_view kPage = "/Page";
  const std::uint8_t* const data = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = static_cast<char>(data[i]);
    switch (state_) {
      case State::seek_type:
        if (matched_ == 0) {
          // memchr rather than a test at every byte: a 256 MiB document is
          // scanned at memory speed.
          const void* slash = std::memchr(data + i, '/', n - i);
          if (slash == nullptr) return;
          i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(slash) - data) + 1;
          matched_ = 1;
        } else if (c == kType[matched_]) {
          ++i;
          if (++matched_ == kType.size()) {
            state_ = State::after_type;
            matched_ = 0;
          }
        } else {
          matched_ = 0;  // `c` is looked at again: it may start the next "/Type"
        }
        break;
      case State::after_type:
        if (c == ' ' || c == '\r' || c == '\n') {
          ++i;
        } else {
          state_ = State::match_page;
        }
        break;
      case State::match_page:
        if (c == kPage[matched_]) {
          ++i;
          if (++matched_ == kPage.size()) state_ = State::check_plural;
        } else {
          // Of the bytes matched, only a lone "/" can begin a "/Type"; `c` is
          // looked at again as its second byte.
          state_ = State::seek_type;
          matched_ = matched_ == 1 ? 1 : 0;
        }
        break;
      case State::check_plural:
        if (c != 's') ++pages_;
        state_ = State::seek_type;
        matched_ = 0;
        break;
    }
  }
}

std::optional<std::uint32_t> PdfPageCounter::pages() const {
  // A "/Page" at the very end has nothing after it that could make it "/Pages".
  const std::uint32_t pages = pages_ + (state_ == State::check_plural ? 1 : 0);
  if (pages == 0) return std::nullopt;
  return pages;
}

std::optional<std::uint32_t> estimate_pages(DocumentKind kind, Bytes bytes) {
  switch (kind) {
    case DocumentKind::pdf: return count_pdf_pages(bytes);
    case DocumentKind::text:
      return text_pages(static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    case DocumentKind::image:
    case DocumentKind::hwp: return fixed_pages(kind);
  }
  return std::nullopt;
}

void DocumentScan::add(Bytes bytes) {
  if (bytes.empty()) return;
  const std::size_t to_head = std::min(bytes.size(), kSniffWindow - head_.size());
  head_.insert(head_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(to_head));
  const auto rest = bytes.subspan(to_head);
  // memchr: the look for a NUL runs over every piece until one turns up.
  const auto holds_zero = [](Bytes part) { return !part.empty() && std::memchr(part.data(), 0, part.size()); };
  zero_after_head_ = zero_after_head_ || holds_zero(rest);
  zero_seen_ = zero_seen_ || zero_after_head_ || holds_zero(bytes.first(to_head));
  size_ += bytes.size();
  if (!estimate_pages_) return;
  // Only a PDF has its pages counted, and only a text document (never a PDF,
  // never with a NUL) its line feeds; a PDF is known by its first bytes.
  const bool maybe_pdf = head_.size() < kPdfMagic.size() || starts_with(head_, kPdfMagic);
  if (maybe_pdf) pdf_pages_.add(bytes);
  if (!zero_seen_ && !(maybe_pdf && head_.size() >= kPdfMagic.size()))
    line_feeds_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

std::optional<DocumentKind> DocumentScan::kind() const {
  // The head decides, but a text document holds no NUL anywhere.
  const auto kind = detect_document_kind(head_);
  if (kind == DocumentKind::text && zero_after_head_) return std::nullopt;
  return kind;
}

std::optional<std::uint32_t> DocumentScan::pages() const {
  const auto kind = this->kind();
  if (!estimate_pages_ || !kind) return std::nullopt;
  switch (*kind) {
    case DocumentKind::pdf: return pdf_pages_.pages();
    case DocumentKind::text: return text_pages(line_feeds_);
    case DocumentKind::image:
    case DocumentKind::hwp: return fixed_pages(*kind);
  }
  return std::nullopt;
}

std::string sanitize_document_name(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  for (const char32_t c : codec::decode_utf8(name)) {
    if (dropped_from_name(c)) continue;
    codec::append_utf8(kept, c);
    if (++count == kMaxDocumentNameChars) break;
  }
  auto cleaned = codec::trim_white_space(kept);
  while (!cleaned.empty() && cleaned.front() == '.') cleaned.remove_prefix(1);
  if (cleaned.empty()) return std::string(kFallbackDocumentName);
  return std::string(cleaned);
}

PrintResultOf<void> validate_print_options(const PrintOptions& options) {
  if (options.copies < 1 || options.copies > 99) return PrintError::invalid("copies must be 1\u201399");
  constexpr std::array<std::uint8_t, 6> kSheets{1, 2, 4, 6, 9, 16};
  if (std::find(kSheets.begin(), kSheets.end(), options.pages_per_sheet) == kSheets.end())
    return PrintError::invalid("pages per sheet must be 1, 2, 4, 6, 9 or 16");
  if (options.pages) {
    auto ranges = parse_page_ranges(*options.pages);
    if (!ranges) return ranges.error();
  }
  if (options.printer) {
    const auto& name = *options.printer;
    if (name.empty() || name.size() > 127 || has_control(name)) return PrintError::invalid("invalid printer name");
  }
  return {};
}

PrintResultOf<PrintDocument> load_print_document(const std::string& path) {
  auto opened = open_print_document(path);
  if (!opened) return opened.error();
  return std::move(opened->document);
}

PrintResultOf<ReadDocumentFile> read_document_file(const std::string& path, std::uint64_t limit,
                                                   const DocumentPieceVisitor& each_piece) {
  platform::UniqueFd file;
  do {
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!file.open() && errno == EINTR);
  if (!file.open()) return PrintError::io(std::error_code(errno, std::system_category()));
  std::uint64_t read = 0;
  std::vector<std::uint8_t> piece(kReadPiece);
  while (read < limit) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - read));
    const ssize_t n = ::read(file.get(), piece.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PrintError::io(std::error_code(errno, std::system_category()));
    if (n == 0) break;
    read += static_cast<std::uint64_t>(n);
    each_piece(Bytes(piece.data(), static_cast<std::size_t>(n)));
  }
  return ReadDocumentFile{std::move(file), read};
}

PrintResultOf<OpenedPrintDocument> open_print_document(const std::string& path,
                                                       const DocumentPieceVisitor& each_piece) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return PrintError::invalid(std::string(kNotAFile));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0 || size > kMaxDocumentBytes) return PrintError::invalid(std::string(kDocumentSizeLimits));
  DocumentScan scan;
  // A byte beyond the size is enough to tell that the file grew.
  auto read = read_document_file(path, size + 1, [&](Bytes piece) {
    scan.add(piece);
    if (each_piece) each_piece(piece);
  });
  if (!read) return read.error();
  const auto kind = scan.kind();
  if (!kind) return PrintError::invalid(std::string(kUnprintableKind));
  PrintDocument document;
  document.pages = scan.pages();
  document.kind = *kind;
  document.size = size;
  document.name = sanitize_document_name(codec::utf8_lossy(std::filesystem::path(path).filename().string()));
  return OpenedPrintDocument{std::move(document), std::move(read->file), read->read};
}

}  // namespace vhb::print
