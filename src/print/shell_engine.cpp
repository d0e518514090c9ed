/*
 * Prints by building a command line for a Windows program and running it once per copy through the
 * runner it is given. The document's kind picks the program and, on failure, any hint added to the
 * error. Options never reach the command; they decide the number of runs and fill the applied and
 * ignored lists of the outcome.
 */
#include "print/shell_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vhb::print {

namespace {

std::string failure_with_hint(DocumentKind kind, std::string text) {
  if (kind == DocumentKind::pdf) text += kPdfPrintHint;
  if (kind == DocumentKind::hwp) text += kHwpPrintHint;
  return text;
}

}  // namespace

// For PDF and HWP the path and the printer name stand inside single-quoted PowerShell strings, so
// both must go through quote_for_powershell: a bare apostrophe would end the string early.
platform::PrintCommand shell_command(DocumentKind kind, const std::string& path_text, const std::string& printer) {
  switch (kind) {
    case DocumentKind::image: return {"mspaint.exe", {"/pt", path_text, printer}};
    case DocumentKind::text: return {"notepad.exe", {"/pt", path_text, printer}};
    case DocumentKind::pdf:
    case DocumentKind::hwp: break;
  }
  // The registered application gets the printer name in double quotes as
  // the one argument of its PrintTo verb.
  const auto script = "Start-Process -FilePath '" + quote_for_powershell(path_text) +
                      "' -Verb PrintTo -ArgumentList '\"" + quote_for_powershell(printer) + "\"' -WindowStyle Hidden";
  return {"powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", script}};
}

std::vector<std::string> shell_ignored_options(const PrintOptions& options) {
  std::vector<std::string> ignored;
  if (options.duplex != DuplexMode::off) ignored.emplace_back("duplex");
  if (options.color != ColorMode::auto_) ignored.emplace_back("color_mode");
  if (options.pages) ignored.emplace_back("pages");
  if (options.paper) ignored.emplace_back("paper");
  if (options.orientation) ignored.emplace_back("orientation");
  if (options.pages_per_sheet >= 2) ignored.emplace_back("pages_per_sheet");
  return ignored;
}

// The parameters are taken by value because the coroutine frame must own them across each
// co_await.
rt::Task<BackendResult<PrintOutcome>> shell_print(PrintCommandRunner run, std::string path_text, PrintDocument document,
                                                  std::string printer, PrintOptions options) {
  // Zero copies still print once; 3 copies give three runs and the applied entry "copies=3".
  const std::uint16_t runs = std::max<std::uint16_t>(options.copies, 1);
  PrintOutcome outcome{std::string(kShellMessage), {}, shell_ignored_options(options), std::nullopt};
  if (options.copies >= 2) outcome.applied.push_back(fmt::format("copies={}", options.copies));
  for (std::uint16_t copy = 0; copy < runs; ++copy) {
    auto running = run(shell_command(document.kind, path_text, printer));
    auto ran = co_await std::move(running);
    // The copies already sent stay sent; the rest are not tried.
    if (!ran)
      co_return BackendResult<PrintOutcome>(boost::system::in_place_error,
                                            failure_with_hint(document.kind, ran.error()));
  }
  co_return outcome;
}

}  // namespace vhb::print
