#include "print/cups_print_backend.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "log/log.hpp"
#include "platform/unique_fd.hpp"
#include "print/document_checks.hpp"
#include "print/paper_names.hpp"

namespace vhb::print {

namespace {

constexpr std::string_view kLogTarget = "vhb_print::backend";
constexpr int kIppStateStopped = 5;
constexpr int kConnectTimeoutMs = 30'000;
constexpr std::size_t kWriteChunk = 64 * 1024;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? std::string(text) : fmt::format("IPP status {}", int(cupsLastError()));
}

// A connection of its own per call: the server named by CUPS_SERVER (or the
// local one) as it is now, never a stale per-thread default.
BackendResult<Http> connect_to_server() {
  cupsSetServer(nullptr);
  Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr));
  if (!http)
    return BackendResult<Http>(boost::system::in_place_error, "cannot reach the CUPS server: " + last_cups_error());
  return http;
}

BackendResult<Ipp> ask(http_t* http, ipp_op_t operation, std::span<const char* const> attributes) {
  ipp_t* request = ippNewRequest(operation);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(attributes.size()), nullptr,
                attributes.data());
  Ipp response(cupsDoRequest(http, request, "/"));
  // No printers at all is an empty answer, not a failure.
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return Ipp(nullptr);
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING)
    return BackendResult<Ipp>(boost::system::in_place_error, last_cups_error());
  return response;
}

std::optional<std::string> text_of(ipp_attribute_t* attr) {
  const char* s = ippGetString(attr, 0, nullptr);
  if (s == nullptr) return std::nullopt;
  return std::string(s);
}

// One printer from the attributes of one group of the answer.
Printer printer_from(ipp_attribute_t*& attr, ipp_t* response) {
  Printer printer;
  bool stopped = false;
  bool accepting = false;
  std::vector<std::string> sides;
  bool has_sides = false;
  for (; attr != nullptr && ippGetName(attr) != nullptr; attr = ippNextAttribute(response)) {
    const std::string_view name = ippGetName(attr);
    if (name == "printer-name") {
      printer.name = text_of(attr).value_or("");
    } else if (name == "printer-info") {
      printer.description = text_of(attr);
    } else if (name == "printer-location") {
      printer.location = text_of(attr);
    } else if (name == "printer-state") {
      stopped = ippGetInteger(attr, 0) == kIppStateStopped;
    } else if (name == "printer-is-accepting-jobs") {
      accepting = ippGetBoolean(attr, 0) != 0;
    } else if (name == "color-supported") {
      printer.color = ippGetBoolean(attr, 0) != 0;
    } else if (name == "sides-supported") {
      has_sides = true;
      for (int i = 0; i < ippGetCount(attr); ++i) sides.emplace_back(ippGetString(attr, i, nullptr));
    } else if (name == "media-supported") {
      for (int i = 0; i < ippGetCount(attr); ++i) {
        const char* pwg = ippGetString(attr, i, nullptr);
        const pwg_media_t* media = pwg != nullptr ? pwgMediaForPWG(pwg) : nullptr;
        if (media != nullptr && media->ppd != nullptr) {
          printer.papers.emplace_back(media->ppd);
        } else if (pwg != nullptr) {
          printer.papers.emplace_back(pwg);
        }
      }
    }
  }
  printer.online = !stopped && accepting;
  if (has_sides) {
    printer.duplex =
        std::any_of(sides.begin(), sides.end(), [](const std::string& s) { return s.starts_with("two-sided"); });
  }
  return printer;
}

BackendResult<std::vector<Printer>> list_from_server() {
  auto http = connect_to_server();
  if (!http) return http.error();
  static constexpr const char* kAttributes[] = {
      "printer-name",    "printer-info",    "printer-location", "printer-state", "printer-is-accepting-jobs",
      "color-supported", "sides-supported", "media-supported"};
  auto answer = ask(http->get(), IPP_OP_CUPS_GET_PRINTERS, kAttributes);
  if (!answer) return answer.error();
  std::vector<Printer> printers;
  if (*answer) {
    for (ipp_attribute_t* attr = ippFirstAttribute(answer->get()); attr != nullptr;) {
      if (ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
        attr = ippNextAttribute(answer->get());
        continue;
      }
      auto printer = printer_from(attr, answer->get());
      if (!printer.name.empty()) printers.push_back(std::move(printer));
      if (attr != nullptr) attr = ippNextAttribute(answer->get());
    }
  }
  static constexpr const char* kDefaultAttributes[] = {"printer-name"};
  auto fallback = ask(http->get(), IPP_OP_CUPS_GET_DEFAULT, kDefaultAttributes);
  if (fallback && *fallback) {
    if (ipp_attribute_t* attr = ippFindAttribute(fallback->get(), "printer-name", IPP_TAG_NAME)) {
      const auto name = text_of(attr);
      for (auto& p : printers) p.is_default = name && p.name == *name;
    }
  }
  return printers;
}

std::string_view pwg_media_name(PaperSize paper) {
  switch (paper) {
    case PaperSize::a4: return "iso_a4_210x297mm";
    case PaperSize::a3: return "iso_a3_297x420mm";
    case PaperSize::a5: return "iso_a5_148x210mm";
    case PaperSize::letter: return "na_letter_8.5x11in";
    case PaperSize::legal: return "na_legal_8.5x14in";
  }
  return "iso_a4_210x297mm";
}

struct CupsOptions {
  int count = 0;
  cups_option_t* options = nullptr;
  ~CupsOptions() { cupsFreeOptions(count, options); }
};

BackendResult<PrintOutcome> job_failure(std::string text) {
  return BackendResult<PrintOutcome>(boost::system::in_place_error, std::move(text));
}

BackendResult<PrintOutcome> print_on_server(const PrintJob& job) {
  auto printers = list_from_server();
  if (!printers) return job_failure(printers.error());
  const auto found =
      std::find_if(printers->begin(), printers->end(), [&](const Printer& p) { return p.name == job.printer; });
  if (found == printers->end()) return job_failure("no printer named " + job.printer);
  const auto settings = cups_job_settings(job.options, *found);

  platform::UniqueFd file(::open(job.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.open()) return job_failure(std::error_code(errno, std::generic_category()).message());
  std::uint8_t first = 0;
  if (::pread(file.get(), &first, 1, 0) != 1) first = 0;

  auto http = connect_to_server();
  if (!http) return job_failure(http.error());
  CupsOptions options;
  for (const auto& [name, value] : settings.attributes)
    options.count = cupsAddOption(name.c_str(), value.c_str(), options.count, &options.options);
  const int id =
      cupsCreateJob(http->get(), job.printer.c_str(), job.document.name.c_str(), options.count, options.options);
  if (id == 0) return job_failure(last_cups_error());
  const std::string format(cups_document_format(job.document.kind, first));
  if (cupsStartDocument(http->get(), job.printer.c_str(), id, job.document.name.c_str(), format.c_str(), 1) !=
      HTTP_STATUS_CONTINUE)
    return job_failure(last_cups_error());
  std::vector<char> buffer(kWriteChunk);
  while (true) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return job_failure(std::error_code(errno, std::generic_category()).message());
    if (n == 0) break;
    if (cupsWriteRequestData(http->get(), buffer.data(), static_cast<std::size_t>(n)) != HTTP_STATUS_CONTINUE) {
      (void)cupsFinishDocument(http->get(), job.printer.c_str());
      return job_failure(last_cups_error());
    }
  }
  if (cupsFinishDocument(http->get(), job.printer.c_str()) > IPP_STATUS_OK_CONFLICTING)
    return job_failure(last_cups_error());
  return PrintOutcome{std::string(kCupsJobMessage), settings.applied, settings.ignored, std::to_string(id)};
}

}  // namespace

CupsJobSettings cups_job_settings(const PrintOptions& options, const Printer& printer) {
  CupsJobSettings s;
  auto set = [&](std::string name, std::string value) { s.attributes.emplace_back(std::move(name), std::move(value)); };
  set("copies", std::to_string(options.copies));
  if (options.copies >= 2) s.applied.push_back(fmt::format("copies={}", options.copies));
  if (options.duplex == DuplexMode::off) {
    set("sides", "one-sided");
  } else {
    const bool long_edge = options.duplex == DuplexMode::long_edge;
    if (printer.duplex == true) {
      set("sides", long_edge ? "two-sided-long-edge" : "two-sided-short-edge");
      s.applied.emplace_back(long_edge ? "duplex=long_edge" : "duplex=short_edge");
    } else {
      s.ignored.emplace_back("duplex");
    }
  }
  if (options.color == ColorMode::mono) {
    set("print-color-mode", "monochrome");
    s.applied.emplace_back("mono");
  } else if (options.color == ColorMode::color) {
    if (printer.color == true) {
      set("print-color-mode", "color");
      s.applied.emplace_back("color");
    } else {
      s.ignored.emplace_back("color_mode");
    }
  }
  if (options.pages) {
    if (auto ranges = parse_page_ranges(*options.pages)) {
      const auto normal = format_page_ranges(*ranges);
      // IPP ranges are closed: an open end reaches the largest page number.
      std::string ipp = normal;
      if (!ipp.empty()) {
        std::string closed;
        for (const auto& r : *ranges) {
          if (!closed.empty()) closed += ',';
          closed += fmt::format("{}-{}", r.first, r.open() ? 2147483647u : r.last);
        }
        ipp = std::move(closed);
      }
      set("page-ranges", ipp);
      s.applied.push_back("pages=" + normal);
    }
  }
  if (options.paper) {
    const auto media = pwg_media_name(*options.paper);
    const auto name = paper_name(*options.paper);
    const bool offered = std::any_of(printer.papers.begin(), printer.papers.end(),
                                     [&](const std::string& p) { return p == name || p == media; });
    if (offered) {
      set("media", std::string(media));
      s.applied.push_back(fmt::format("paper={}", name));
    } else {
      s.ignored.emplace_back("paper");
    }
  }
  if (options.orientation) {
    const bool landscape = *options.orientation == Orientation::landscape;
    set("orientation-requested", landscape ? "4" : "3");
    s.applied.emplace_back(landscape ? "orientation=landscape" : "orientation=portrait");
  }
  set("number-up", std::to_string(options.pages_per_sheet));
  if (options.pages_per_sheet >= 2) s.applied.push_back(fmt::format("pages_per_sheet={}", options.pages_per_sheet));
  set("print-scaling", options.fit ? "fit" : "none");
  return s;
}

std::string_view cups_document_format(DocumentKind kind, std::uint8_t first_byte) {
  switch (kind) {
    case DocumentKind::pdf: return "application/pdf";
    case DocumentKind::image: return first_byte == 0x89 ? "image/png" : "image/jpeg";
    case DocumentKind::text: return "text/plain";
    case DocumentKind::hwp: return first_byte == 0x50 ? "application/hwp+zip" : "application/x-hwp";
  }
  return "application/octet-stream";
}

rt::Task<BackendResult<std::vector<Printer>>> CupsPrintBackend::list_printers() {
  auto listing = rt::run_blocking(workers_, [] { return list_from_server(); });
  auto listed = co_await std::move(listing);
  if (!listed)
    co_return BackendResult<std::vector<Printer>>(boost::system::in_place_error, std::string(kBackgroundTaskFailed));
  co_return std::move(*listed);
}

rt::Task<BackendResult<PrintOutcome>> CupsPrintBackend::print(PrintJob job) {
  auto printing = rt::run_blocking(workers_, [job] { return print_on_server(job); });
  auto printed = co_await std::move(printing);
  if (!printed)
    co_return BackendResult<PrintOutcome>(boost::system::in_place_error, std::string(kBackgroundTaskFailed));
  if (!*printed && job.document.kind == DocumentKind::hwp)
    co_return BackendResult<PrintOutcome>(boost::system::in_place_error, printed->error() + std::string(kHwpPrintHint));
  if (!*printed) VHB_LOG_WARN(kLogTarget, "the CUPS job failed", log::field("error", printed->error()));
  co_return std::move(*printed);
}

}  // namespace vhb::print
