#pragma once
// Printing PDF and image documents through the SumatraPDF reader, when it is
// installed: its print-to switches with the options as its print settings.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "print/print_backend.hpp"
#include "print/print_command_runner.hpp"
#include "print/print_options.hpp"

namespace vhb::print {

inline constexpr std::string_view kSumatraMessage = "sent via SumatraPDF";
// What an open page range runs to in SumatraPDF's settings.
inline constexpr std::string_view kSumatraOpenRangeEnd = "9999";

// The first regular file among PATH's folders (split at ";" as Windows
// splits search paths), then the per-user and the two program folders.
std::optional<std::filesystem::path> find_sumatra_pdf(const EnvironmentLookup& environment);

// PATH's entries as Windows splits them: at ";" outside double quotes, the
// quotes removed. Empty entries are dropped: an empty entry would make the
// lookup try the current folder.
std::vector<std::string> split_search_path(std::string_view path);

struct SumatraPrintSettings {
  std::string settings;  // the value of -print-settings
  std::vector<std::string> applied;
  std::vector<std::string> ignored;
  bool operator==(const SumatraPrintSettings&) const = default;
};

SumatraPrintSettings sumatra_print_settings(const PrintOptions& options);

platform::PrintCommand sumatra_command(const std::filesystem::path& sumatra, const std::string& path_text,
                                       const std::string& printer, const std::string& settings);

rt::Task<BackendResult<PrintOutcome>> print_with_sumatra(PrintCommandRunner run, std::filesystem::path sumatra,
                                                         std::string path_text, std::string printer,
                                                         PrintOptions options);

}  // namespace vhb::print
