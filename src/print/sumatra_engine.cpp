/*
 * Finds SumatraPDF on this machine, turns print options into its settings string and runs it once
 * for a whole job. The search reads its folders through the environment lookup it is given and
 * yields a path, which print_with_sumatra takes as an argument. The settings builder fills two
 * things side by side: the comma-separated text for the command line, and the applied and ignored
 * lists that become part of the outcome when the run succeeds.
 */
#include "print/sumatra_engine.hpp"

#include <fmt/format.h>

#include <system_error>

#include "print/document_checks.hpp"
#include "print/paper_names.hpp"

namespace vhb::print {

namespace {

constexpr std::string_view kSumatraExe = "SumatraPDF.exe";

// The ranges 1-3, 5 and an open 8- become "1-3,5,8-9999". The open() test comes first, so last is
// read only for closed ranges.
std::string sumatra_ranges(const std::vector<PageRange>& ranges) {
  std::string out;
  for (const auto& r : ranges) {
    if (!out.empty()) out += ',';
    if (r.open()) {
      out += fmt::format("{}-{}", r.first, kSumatraOpenRangeEnd);
    } else if (r.first == r.last) {
      out += fmt::format("{}", r.first);
    } else {
      out += fmt::format("{}-{}", r.first, r.last);
    }
  }
  return out;
}

}  // namespace

// For example, C:\a;"D:\b;c";;E:\d gives C:\a, D:\b;c and E:\d. After a quote that is never
// closed, semicolons no longer split, so the rest stays in one entry.
std::vector<std::string> split_search_path(std::string_view path) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  const auto finish = [&] {
    if (!entry.empty()) entries.push_back(std::move(entry));
    // A moved-from string has an unspecified value, so it is cleared before the next entry is
    // collected.
    entry.clear();
  };
  for (const char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      finish();
    } else {
      entry += c;
    }
  }
  finish();
  return entries;
}

std::optional<std::filesystem::path> find_sumatra_pdf(const EnvironmentLookup& environment) {
  std::vector<std::filesystem::path> candidates;
  if (const auto path = environment("PATH"))
    for (const auto& entry : split_search_path(*path)) candidates.push_back(std::filesystem::path(entry) / kSumatraExe);
  for (const char* folder : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"})
    if (const auto base = environment(folder))
      candidates.push_back(std::filesystem::path(*base) / "SumatraPDF" / kSumatraExe);
  for (const auto& candidate : candidates) {
    // The error_code overload does not throw for a folder that is missing or cannot be read; such
    // a candidate just does not match.
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Two copies of pages 2-3, one-sided, with automatic colour, fit on and no paper or orientation,
// give the settings "2-3,2x,simplex,fit" and the applied entries "pages=2-3" and "copies=2".
SumatraPrintSettings sumatra_print_settings(const PrintOptions& options) {
  std::vector<std::string> settings;
  SumatraPrintSettings out;
  if (options.pages) {
    if (const auto ranges = parse_page_ranges(*options.pages)) {
      settings.push_back(sumatra_ranges(*ranges));
      out.applied.push_back("pages=" + format_page_ranges(*ranges));
    }
  }
  if (options.copies >= 2) {
    settings.push_back(fmt::format("{}x", options.copies));
    out.applied.push_back(fmt::format("copies={}", options.copies));
  }
  // One-sided is sent explicitly but not listed as applied; leaving it out would leave the choice
  // to the printer's defaults.
  switch (options.duplex) {
    case DuplexMode::off: settings.emplace_back("simplex"); break;
    case DuplexMode::long_edge:
      settings.emplace_back("duplexlong");
      out.applied.emplace_back("duplex=long_edge");
      break;
    case DuplexMode::short_edge:
      settings.emplace_back("duplexshort");
      out.applied.emplace_back("duplex=short_edge");
      break;
  }
  if (options.color == ColorMode::color) {
    settings.emplace_back("color");
    out.applied.emplace_back("color");
  } else if (options.color == ColorMode::mono) {
    settings.emplace_back("monochrome");
    out.applied.emplace_back("mono");
  }
  if (options.paper) {
    settings.push_back(fmt::format("paper={}", paper_name(*options.paper)));
    out.applied.push_back(fmt::format("paper={}", paper_name(*options.paper)));
  }
  if (options.orientation) {
    const std::string_view o = *options.orientation == Orientation::landscape ? "landscape" : "portrait";
    settings.emplace_back(o);
    out.applied.push_back(fmt::format("orientation={}", o));
  }
  // One of the two is added in every case, so the settings string is never empty.
  settings.emplace_back(options.fit ? "fit" : "noscale");
  if (options.pages_per_sheet >= 2) out.ignored.push_back(fmt::format("pages_per_sheet={}", options.pages_per_sheet));
  out.settings = fmt::format("{}", fmt::join(settings, ","));
  return out;
}

platform::PrintCommand sumatra_command(const std::filesystem::path& sumatra, const std::string& path_text,
                                       const std::string& printer, const std::string& settings) {
  return {sumatra.string(),
          {"-print-to", printer, "-print-settings", settings, "-silent", "-exit-when-done", path_text}};
}

rt::Task<BackendResult<PrintOutcome>> print_with_sumatra(PrintCommandRunner run, std::filesystem::path sumatra,
                                                         std::string path_text, std::string printer,
                                                         PrintOptions options) {
  auto settings = sumatra_print_settings(options);
  // The copies travel in the settings, so one run covers them all, unlike in the shell engine.
  auto running = run(sumatra_command(sumatra, path_text, printer, settings.settings));
  auto ran = co_await std::move(running);
  if (!ran) co_return BackendResult<PrintOutcome>(boost::system::in_place_error, ran.error());
  co_return PrintOutcome{std::string(kSumatraMessage), std::move(settings.applied), std::move(settings.ignored),
                         std::nullopt};
}

}  // namespace vhb::print
