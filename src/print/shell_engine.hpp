#pragma once
// The last resort of the Windows back end and the only engine for text and
// HWP documents: a Windows program prints the spool file (Paint for images,
// Notepad for text, the application registered for the file's PrintTo verb
// for PDF and HWP). It cannot pass options, so copies are repeated runs and
// everything else is reported as ignored.
#include <string>
#include <string_view>
#include <vector>

#include "platform/powershell_quote.hpp"
#include "print/print_backend.hpp"
#include "print/print_command_runner.hpp"
#include "print/print_document.hpp"
#include "print/print_hints.hpp"
#include "print/print_options.hpp"

namespace vhb::print {

inline constexpr std::string_view kShellMessage = "sent to the Windows print system";

using platform::quote_for_powershell;

platform::PrintCommand shell_command(DocumentKind kind, const std::string& path_text, const std::string& printer);

std::vector<std::string> shell_ignored_options(const PrintOptions& options);

rt::Task<BackendResult<PrintOutcome>> shell_print(PrintCommandRunner run, std::string path_text, PrintDocument document,
                                                  std::string printer, PrintOptions options);

}  // namespace vhb::print
