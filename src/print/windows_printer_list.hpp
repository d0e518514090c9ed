#pragma once
// The printers of a Windows PC, from one PowerShell command that reads the
// Win32_Printer class and prints it as JSON: nothing for no printer, one
// object for one, an array for several.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

#include "print/print_backend.hpp"
#include "print/print_command_runner.hpp"
#include "print/printer.hpp"

namespace vhb::print {

// Win32_Printer's status code of an offline printer.
inline constexpr std::uint64_t kPrinterStatusOffline = 7;

platform::PrintCommand windows_printer_list_command();

rt::Task<BackendResult<std::vector<Printer>>> list_windows_printers(PrintCommandRunner run);

// The command's output: empty (or white space) is no printer, not a failure.
BackendResult<std::vector<Printer>> parse_printer_list(std::string_view output);

// None when the value is not an object with a string "Name".
std::optional<Printer> printer_from_json(const nlohmann::json& value);

}  // namespace vhb::print
